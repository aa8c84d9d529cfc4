#pragma once

#include "history/historyrecord.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <optional>

// Which saved tests a listing asks for, newest first.
struct THistoryQuery
{
    QString Host;        // empty: every server
    int Limit = 0;       // 0: no limit
    QList<int64_t> Ids;  // empty: any test; else only these
    QDateTime Since{};   // invalid: from the first test; else started at or after it
    QDateTime Until{};   // invalid: to the last; else started at or before it
    QString Direction{}; // empty: both; else "download" or "upload"
};

// The history of tests: one SQLite file, history.sqlite, in the user's data
// folder (QUINDRAL_DATA_DIR in its place when set). Each store is its own
// connection, named uniquely, used only on the thread that made it; several
// stores, in one process or several, may write the same file at once (WAL,
// a busy timeout, immediate write transactions).
//
// Nothing here throws or asks: a failure leaves its reason in Problem(), a
// file found corrupt is renamed aside, a new one takes its place and
// Notice() says where the old one went.
class THistoryStore
{
public:
    static constexpr int SchemaVersion = 11;
    static constexpr int BusyTimeoutMs = 5000;

    // Opens (creating when needed) the history in Folder.
    explicit THistoryStore(const QString &Folder = DefaultFolder());
    ~THistoryStore();
    THistoryStore(const THistoryStore &) = delete;
    THistoryStore &operator=(const THistoryStore &) = delete;

    static QString DefaultFolder();
    static QString FileNameIn(const QString &Folder);

    bool IsOpen() const { return m_open; }
    QString FilePath() const { return m_path; }
    QSqlDatabase Database() const;
    // The last failure, in words, with the reason; empty while all is well.
    QString Problem() const { return m_problem; }
    // What the user should know that is not a failure: a corrupt file moved aside.
    QString Notice() const { return m_notice; }

    // Saves a test with its samples; its id, or none on failure.
    std::optional<int64_t> Save(const THistoryRecord &Record);
    // Tests without their samples, newest first.
    QList<THistoryRecord> List(const THistoryQuery &Query = {});
    // One test with its samples.
    std::optional<THistoryRecord> Load(int64_t Id);
    bool Remove(const QList<int64_t> &Ids);
    // How many tests are saved, of Host or of every server.
    int64_t Count(const QString &Host = QString());
    // The servers that have saved tests, in order.
    QStringList Hosts();

private:
    bool Open();
    void Close();
    bool Prepare();
    bool Migrate();
    bool MoveCorruptAside();
    bool Fail(const QString &What, const QSqlError &Error);
    bool SaveOnce(const THistoryRecord &Record, int64_t &Id);

    QString m_folder;
    QString m_path;
    QString m_connection;
    QString m_problem;
    QSqlError m_lastError;
    QString m_notice;
    bool m_open = false;
};
