#pragma once

#include "directory/directoryview.h"
#include "platform/socketbinding.h"

#include <QObject>
#include <QStringList>
#include <random>

// The server directory as the command line takes it: the same worker, the
// same address and rules as the window's, with the list and the outcome kept
// here instead of in a combo box and boxes (TCliRunner turns the outcome into
// lines on stderr and its exit code).
class TDirectoryChoice : public QObject, public TDirectoryView
{
    Q_OBJECT

public:
    explicit TDirectoryChoice(QObject *Parent = nullptr);

    // Over Family's addresses of the directory's host only, when it is one,
    // leaving from Binding, as the test will.
    void Fetch(const QString &DirectoryUrl, TSocketFamily Family = TSocketFamily::Any,
               const TSocketBinding &Binding = {});

    QStringList Entries;
    int Selected = -1;
    TDirectoryOutcome Outcome; // once Ended has come

    void AddServerEntry(const QString &Entry) override;
    void HideNotice() override;
    int EntryCount() const override;
    void SelectEntry(int Index) override;
    int RandomIndex(int Count) override;
    void FetchEnded(const TDirectoryOutcome &Result) override;

signals:
    // The fetch has ended; Outcome says how.
    void Ended();

private:
    std::mt19937 m_random;
};
