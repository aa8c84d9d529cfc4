#pragma once

#include "directory/directoryoutcome.h"
#include "directory/directoryview.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QThread>

// A main window stand-in: it keeps the address list and the typed text, and
// writes every call into one event log that a test compares as a whole (an
// outcome with nothing to tell is only counted). RandomIndex always draws the
// last index, so the selection is predictable.
class TFakeDirectoryView : public QObject, public TDirectoryView
{
public:
    explicit TFakeDirectoryView(QStringList *events) : m_events(events) {}

    void AddServerEntry(const QString &entry) override
    {
        Record(QStringLiteral("add ") + entry);
        Entries.append(entry);
    }
    void HideNotice() override { Record(QStringLiteral("hide")); }
    int EntryCount() const override { return int(Entries.size()); }
    void SelectEntry(int index) override
    {
        Record(QStringLiteral("select %1").arg(index));
        Text = Entries.value(index);
    }
    int RandomIndex(int count) override
    {
        Record(QStringLiteral("random %1").arg(count));
        return count - 1;
    }

    void FetchEnded(const TDirectoryOutcome &outcome) override
    {
        ++EndCount;
        if (outcome.Failed())
            Record(QStringLiteral("failed: ") + outcome.Failure.Text);
        else if (outcome.NewVersionAnnounced())
            Record(QStringLiteral("newer ") + outcome.NewVersionUrl);
        else
            Record(QString()); // only the thread is checked
    }

    QStringList Entries;
    int EndCount = 0;
    QString Text = QStringLiteral("typed by the user");
    bool OffMainThread = false; // set when any call came on another thread

private:
    void Record(const QString &event)
    {
        OffMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        if (!event.isEmpty())
            m_events->append(event);
    }

    QStringList *m_events;
};
