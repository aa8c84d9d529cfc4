#include "history/historywriter.h"

#include "history/historystore.h"

THistoryWriter::THistoryWriter(const QString &Folder, QObject *Parent)
    : QObject(Parent)
    , m_folder(Folder)
{
    m_thread.setObjectName(QStringLiteral("history"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

THistoryWriter::~THistoryWriter()
{
    // The queue runs out, then the store closes on the thread it was opened on.
    QMetaObject::invokeMethod(m_worker, [this] { m_store.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void THistoryWriter::Save(const THistoryRecord &Record)
{
    QMetaObject::invokeMethod(m_worker, [this, Record] {
        // Opened on the first save, and again after a failed open: the
        // folder may have become writable meanwhile.
        if (!m_store || !m_store->IsOpen())
            m_store = std::make_unique<THistoryStore>(m_folder);
        const std::optional<int64_t> Id = m_store->Save(Record);
        const QString Problem = m_store->Problem();
        const QString Notice = m_store->Notice();
        QMetaObject::invokeMethod(this, [this, Problem, Notice, Id] { Report(Problem, Notice, Id); });
    });
}

void THistoryWriter::Flush()
{
    QMetaObject::invokeMethod(m_worker, [] {}, Qt::BlockingQueuedConnection);
}

void THistoryWriter::Report(const QString &Problem, const QString &Notice, std::optional<int64_t> Id)
{
    if (Id)
        emit Saved(qint64(*Id));
    if (Problem != m_problem) {
        m_problem = Problem;
        if (!Problem.isEmpty())
            emit ProblemChanged(Problem);
    }
    if (Notice != m_notice && !Notice.isEmpty()) {
        m_notice = Notice;
        emit NoticeChanged(Notice);
    }
}
