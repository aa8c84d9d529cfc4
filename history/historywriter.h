#pragma once

#include "history/historyrecord.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <memory>

class THistoryStore;

// Saves tests into the history on a thread of its own, so that a slow disk
// or a file locked by another program never holds up the window. Saves run
// in the order asked; the writer's destruction waits for those still queued.
class THistoryWriter : public QObject
{
    Q_OBJECT

public:
    explicit THistoryWriter(const QString &Folder, QObject *Parent = nullptr);
    ~THistoryWriter() override;

    // Queues the record; returns at once.
    void Save(const THistoryRecord &Record);
    // Blocks until every save asked for so far has run.
    void Flush();

    // The last failure or notice in words; empty while all is well.
    QString Problem() const { return m_problem; }
    QString Notice() const { return m_notice; }

signals:
    void Saved(qint64 Id);
    // A failure or notice not reported before: each reason once.
    void ProblemChanged(const QString &Problem);
    void NoticeChanged(const QString &Notice);

private:
    void Report(const QString &Problem, const QString &Notice, std::optional<int64_t> Id);

    QString m_folder;
    QThread m_thread;
    QObject *m_worker = nullptr; // lives on m_thread
    std::unique_ptr<THistoryStore> m_store; // made, used and destroyed on m_thread
    QString m_problem;
    QString m_notice;
};
