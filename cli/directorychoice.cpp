#include "cli/directorychoice.h"

#include "directory/thupdate.h"

#include <QDateTime>

TDirectoryChoice::TDirectoryChoice(QObject *Parent)
    : QObject(Parent)
    , m_random(uint32_t(QDateTime::currentMSecsSinceEpoch()))
{
}

void TDirectoryChoice::Fetch(const QString &DirectoryUrl)
{
    thupdate::Start(DirectoryUrl, this, this);
}

void TDirectoryChoice::AddServerEntry(const QString &Entry)
{
    Entries << Entry;
}

// The worker's last hand-over begins here and goes on to the failure box or
// the choice of an entry; the end is told once that hand-over has returned.
void TDirectoryChoice::HideNotice()
{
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
