#include "cli/directorychoice.h"

#include "directory/thupdate.h"

#include <QDateTime>

TDirectoryChoice::TDirectoryChoice(QObject *Parent)
    : QObject(Parent)
    , m_random(uint32_t(QDateTime::currentMSecsSinceEpoch()))
{
}

void TDirectoryChoice::Fetch(const QString &DirectoryUrl, TSocketFamily Family, const TSocketBinding &Binding)
{
    thupdate::Start(DirectoryUrl, this, this, THttpGet::DefaultReadTimeout, THttpGet::DefaultDeadline, Family,
                    Binding);
}

void TDirectoryChoice::AddServerEntry(const QString &Entry)
{
    Entries << Entry;
}

void TDirectoryChoice::HideNotice()
{
    // No notice to hide: the command line shows none while it fetches.
}

// The worker's last call, inside its last hand-over; the end is told once
// that hand-over has returned.
void TDirectoryChoice::FetchEnded(const TDirectoryOutcome &Result)
{
    Outcome = Result;
    QMetaObject::invokeMethod(this, &TDirectoryChoice::Ended, Qt::QueuedConnection);
}

int TDirectoryChoice::EntryCount() const
{
    return int(Entries.size());
}

void TDirectoryChoice::SelectEntry(int Index)
{
    if (Index >= 0 && Index < Entries.size())
        Selected = Index;
}

int TDirectoryChoice::RandomIndex(int Count)
{
    if (Count <= 0)
        return 0;
    return std::uniform_int_distribution<int>(0, Count - 1)(m_random);
}
