#pragma once

#include "directory/directoryoutcome.h"

#include <QString>

// What the directory worker needs of the main window. The window implements it;
// every call comes on the main thread, inside a blocking hand-over, and only
// while the hand-over's context object is alive.
class TDirectoryView
{
public:
    virtual ~TDirectoryView() = default;

    // Appends one test address to the end of the address list (not sorted,
    // duplicates kept).
    virtual void AddServerEntry(const QString &entry) = 0;
    // Hides the notice that the list is being fetched.
    virtual void HideNotice() = 0;
    virtual int EntryCount() const = 0;
    // Selects entry `index` of the list; its address becomes the typed text.
    virtual void SelectEntry(int index) = 0;
    // A uniformly drawn integer from 0 to count - 1, from the generator the
    // window seeded from the clock when it was created.
    virtual int RandomIndex(int count) = 0;
    // The fetch has ended: after HideNotice, and on success after the random
    // selection. The last call of a fetch.
    virtual void FetchEnded(const TDirectoryOutcome &outcome) = 0;
};
