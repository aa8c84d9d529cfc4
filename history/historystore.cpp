#include "history/historystore.h"

#include "history/historycolumns.h"
#include "history/historylatency.h"
#include "history/sqlvalue.h"
#include "speedtest/testaddress.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <filesystem>
#include <system_error>

namespace {

const char *const FileName = "history.sqlite";

// SQLite's primary result codes that decide what we do or say.
enum : int {
    SqliteBusy = 5,
    SqliteLocked = 6,
    SqliteReadOnly = 8,
    SqliteIoErr = 10,
    SqliteCorrupt = 11,
    SqliteFull = 13,
    SqliteCantOpen = 14,
    SqliteNotADb = 26,
};

int ResultCode(const QSqlError &Error)
{
    bool Ok = false;
    const int Code = Error.nativeErrorCode().toInt(&Ok);
    return Ok ? Code & 0xff : -1;
}

bool IsCorrupt(const QSqlError &Error)
{
    const int Code = ResultCode(Error);
    return Code == SqliteCorrupt || Code == SqliteNotADb;
}

QString ReasonText(const QSqlError &Error)
{
    QString Reason;
    switch (ResultCode(Error)) {
    case SqliteFull:
        Reason = QStringLiteral("o disco está cheio");
        break;
    case SqliteBusy:
    case SqliteLocked:
        Reason = QStringLiteral("o ficheiro está bloqueado por outro programa");
        break;
    case SqliteReadOnly:
        Reason = QStringLiteral("o ficheiro ou a pasta só permitem leitura");
        break;
    case SqliteCantOpen:
        Reason = QStringLiteral("o ficheiro não pode ser aberto nem criado");
        break;
    case SqliteIoErr:
        Reason = QStringLiteral("erro de leitura ou escrita no disco");
        break;
    case SqliteCorrupt:
    case SqliteNotADb:
        Reason = QStringLiteral("o ficheiro está danificado");
        break;
    default:
        break;
    }
    const QString Driver = Error.databaseText().isEmpty() ? Error.text() : Error.databaseText();
    if (Reason.isEmpty())
        return Driver;
    return Driver.isEmpty() ? Reason : QStringLiteral("%1 (%2)").arg(Reason, Driver);
}

// One function per schema version, each taking the file from the version
// before it. They run inside the write transaction that sets user_version,
// so a second process never sees half a migration.
bool CreateVersion1(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral(
               "CREATE TABLE tests("
               " id INTEGER PRIMARY KEY,"
               " started_at TEXT NOT NULL,"
               " address TEXT NOT NULL,"
               " host TEXT NOT NULL,"
               " port INTEGER NOT NULL,"
               " connections INTEGER NOT NULL,"
               " bytes_total INTEGER NOT NULL,"
               " seconds REAL NOT NULL,"
               " average_bps INTEGER,"
               " peak_bps INTEGER NOT NULL,"
               " stop_reason TEXT NOT NULL,"
               " program_version TEXT NOT NULL)"))
        && Query.exec(QStringLiteral(
               "CREATE TABLE samples("
               " test_id INTEGER NOT NULL REFERENCES tests(id) ON DELETE CASCADE,"
               " second INTEGER NOT NULL,"
               " bytes_total INTEGER NOT NULL,"
               " rate_bps INTEGER NOT NULL,"
               " average_bps INTEGER,"
               " PRIMARY KEY(test_id, second)) WITHOUT ROWID"));
}

// Each connection's bytes per second, for the per-connection lines of a saved
// chart (tests saved before have none), and an index on every column the
// history window sorts or filters by: read in index order, a sorted table's
// first screen comes without sorting the whole history first.
bool MigrateToVersion2(QSqlQuery &Query)
{
    if (!Query.exec(QStringLiteral("ALTER TABLE samples ADD COLUMN connection_bytes TEXT NOT NULL DEFAULT ''"))
        || !Query.exec(QStringLiteral("CREATE INDEX tests_host ON tests(host, started_at)")))
        return false;
    for (const char *Column : {"started_at", "connections", "bytes_total", "seconds", "average_bps", "stop_reason"})
        if (!Query.exec(QStringLiteral("CREATE INDEX tests_%1 ON tests(%1)").arg(QLatin1String(Column))))
            return false;
    return true;
}

// The rule each test ran under and how steady its figure was. Tests saved
// before keep NULL there: nobody knows.
bool MigrateToVersion3(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN stop_rule_kind TEXT"))
        && Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN stop_rule_value REAL"))
        && Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN stable INTEGER"))
        && Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN spread_pct REAL"));
}

// The latency figures of tests that probed, and each second's latency.
bool MigrateToVersion4(QSqlQuery &Query)
{
    return THistoryLatency::AddColumns(Query);
}

// For the next schema version: whether a secure test skipped the check of
// the server's certificate (--insecure). Tests saved before did not.
bool MigrateToVersionWithInsecure(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN insecure INTEGER NOT NULL DEFAULT 0"));
}

// The rate over each test's measured time. Tests saved before kept their
// bytes and their seconds to the millisecond, so theirs is worked out here as
// the summary works it out: whole bytes per second, NULL when nothing arrived.
bool MigrateToVersionWithMeasuredRate(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN measured_bps INTEGER"))
        && Query.exec(QStringLiteral("UPDATE tests SET measured_bps ="
                                     " bytes_total * 1000 / CAST(round(seconds * 1000) AS INTEGER)"
                                     " WHERE bytes_total > 0 AND round(seconds * 1000) > 0"));
}

// Which way each test's data went. A test is a list of phases, each saved
// as a test of its own; before there was upload every test downloaded.
bool MigrateToVersionWithDirection(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN direction TEXT NOT NULL DEFAULT 'download'"));
}

// Whether each test met the thresholds given for it: "met" or "missed".
// NULL when none was given, as for every test saved before.
bool MigrateToVersionWithThresholds(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN thresholds TEXT"));
}

// Which address family each test went over: "ipv4", "ipv6", or "any"
// when the system chose, as for every test saved before.
bool MigrateToVersionWithFamily(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN family TEXT NOT NULL DEFAULT 'any'"));
}

// The minimum rate each test was held to, so that a trend can draw it.
// NULL when no rate threshold was given, as for every test saved before.
bool MigrateToVersionWithMinRate(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN min_rate_bps REAL"));
}

// Where each test's sockets left from: the device and the local address
// asked for, empty when none was, as for every test saved before.
bool MigrateToVersionWithBinding(QSqlQuery &Query)
{
    return Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN interface TEXT NOT NULL DEFAULT ''"))
        && Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN source TEXT NOT NULL DEFAULT ''"));
}

using TMigration = bool (*)(QSqlQuery &);
const TMigration Migrations[THistoryStore::SchemaVersion] = {CreateVersion1, MigrateToVersion2, MigrateToVersion3,
                                                             MigrateToVersion4, MigrateToVersionWithInsecure,
                                                             MigrateToVersionWithMeasuredRate,
                                                             MigrateToVersionWithDirection,
                                                             MigrateToVersionWithThresholds,
                                                             MigrateToVersionWithFamily,
                                                             MigrateToVersionWithMinRate,
                                                             MigrateToVersionWithBinding};

// Qt binds a null QString as SQL NULL; the text columns hold "" instead.
QString NotNull(const QString &Text)
{
    return Text.isNull() ? QStringLiteral("") : Text;
}

QString JoinBytes(const QList<int64_t> &Bytes)
{
    QStringList Parts;
    Parts.reserve(Bytes.size());
    for (int64_t B : Bytes)
        Parts << QString::number(B);
    return Parts.join(u',');
}

QList<int64_t> SplitBytes(const QString &Text)
{
    QList<int64_t> Bytes;
    if (Text.isEmpty())
        return Bytes;
    for (const QStringView Part : QStringView(Text).split(u','))
        Bytes << Part.toLongLong();
    return Bytes;
}

// A listing reads the first columns, then these eight, then the latency ones.
enum : int {
    ColInsecure = THistoryColumns::ColumnCount,
    ColMeasured,
    ColDirection,
    ColThresholds,
    ColFamily,
    ColMinRate,
    ColInterface,
    ColSource,
    LatencyColumnAt,
};

QString SelectedColumns()
{
    return THistoryColumns::List()
        + QStringLiteral(", insecure, measured_bps, direction, thresholds, family, min_rate_bps, interface, source")
        + THistoryLatency::ColumnList();
}

THistoryRecord RecordAt(const QSqlQuery &Query)
{
    THistoryRecord R;
    R.Id = Query.value(THistoryColumns::ColId).toLongLong();
    R.StartedAt = QDateTime::fromString(Query.value(THistoryColumns::ColStartedAt).toString(), Qt::ISODateWithMs);
    R.StartedAt.setTimeSpec(Qt::UTC);
    R.Address = Query.value(THistoryColumns::ColAddress).toString();
    R.Host = Query.value(THistoryColumns::ColHost).toString();
    R.Port = Query.value(THistoryColumns::ColPort).toInt();
    R.Connections = Query.value(THistoryColumns::ColConnections).toInt();
    R.BytesTotal = uint64_t(Query.value(THistoryColumns::ColBytesTotal).toLongLong());
    R.Seconds = Query.value(THistoryColumns::ColSeconds).toDouble();
    R.AverageRate = OptionalRate(Query.value(THistoryColumns::ColAverage));
    R.PeakRate = uint64_t(Query.value(THistoryColumns::ColPeak).toLongLong());
    R.StopReason = Query.value(THistoryColumns::ColStopReason).toString();
    R.ProgramVersion = Query.value(THistoryColumns::ColProgramVersion).toString();
    R.StopRuleKind = Query.value(THistoryColumns::ColStopRuleKind).toString();
    R.StopRuleValue = OptionalDouble(Query.value(THistoryColumns::ColStopRuleValue));
    if (!Query.value(THistoryColumns::ColStable).isNull())
        R.Stable = Query.value(THistoryColumns::ColStable).toInt() != 0;
    R.SpreadPct = OptionalDouble(Query.value(THistoryColumns::ColSpreadPct));
    R.Insecure = Query.value(ColInsecure).toInt() != 0;
    R.MeasuredRate = OptionalRate(Query.value(ColMeasured));
    R.Direction = Query.value(ColDirection).toString();
    R.Thresholds = Query.value(ColThresholds).toString();
    R.Family = Query.value(ColFamily).toString();
    R.MinRateBps = OptionalDouble(Query.value(ColMinRate));
    R.Interface = Query.value(ColInterface).toString();
    R.Source = Query.value(ColSource).toString();
    R.Latency = THistoryLatency::Read(Query, LatencyColumnAt);
    if (R.Latency)
        R.Latency->AppProbe = AppProbeFor(SplitUrl(R.Address).Proto); // the address's scheme says which
    return R;
}

} // namespace

THistoryStore::THistoryStore(const QString &Folder)
    : m_folder(Folder)
    , m_path(FileNameIn(Folder))
{
    static QAtomicInteger<quint64> Counter;
    m_connection = QStringLiteral("quindral-history-%1").arg(Counter.fetchAndAddRelaxed(1));
    Open();
}

THistoryStore::~THistoryStore()
{
    Close();
}

QString THistoryStore::DefaultFolder()
{
    const QString Override = qEnvironmentVariable("QUINDRAL_DATA_DIR");
    if (!Override.isEmpty())
        return Override;
    // The window's AppDataLocation (~/.local/share/Quindral on Linux), named
    // here rather than taken from the running program's name, so that
    // quindral-cli writes the very same file.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quindral"));
}

QString THistoryStore::FileNameIn(const QString &Folder)
{
    return QDir(Folder).filePath(QLatin1String(FileName));
}

QSqlDatabase THistoryStore::Database() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool THistoryStore::Open()
{
    // Made here rather than with QDir::mkpath, which keeps the system's
    // reason to itself.
    std::error_code Error;
    std::filesystem::create_directories(std::filesystem::path(m_folder.toStdString()), Error);
    if (Error) {
        m_problem = QStringLiteral("Não foi possível criar a pasta do histórico %1: %2.")
                        .arg(QDir::toNativeSeparators(m_folder), QString::fromLocal8Bit(Error.message()));
        return false;
    }
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        Db.setDatabaseName(m_path);
        Db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (!Db.open())
            return Fail(QStringLiteral("abrir o histórico"), Db.lastError());
    }
    return Prepare();
}

void THistoryStore::Close()
{
    m_open = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool THistoryStore::Fail(const QString &What, const QSqlError &Error)
{
    m_lastError = Error;
    m_problem = QStringLiteral("Não foi possível %1 (%2): %3.")
                    .arg(What, QDir::toNativeSeparators(m_path), ReasonText(Error));
    return false;
}

// Settings of the connection, then the schema brought up to date. A file
// that turns out not to be a database, or a damaged one, is moved aside once
// and a new one made in its place.
bool THistoryStore::Prepare()
{
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
        QSqlQuery Query(Database());
        const bool Ok = Query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(BusyTimeoutMs))
            && Query.exec(QStringLiteral("PRAGMA foreign_keys = ON"))
            && Query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))
            && Query.exec(QStringLiteral("PRAGMA journal_mode = WAL"))
            // With WAL, a commit waits for no disk flush; a power cut may
            // lose the last tests saved, never the file.
            && Query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        if (Ok) {
            Query.finish(); // an open statement would keep the migration from committing
            m_open = Migrate();
            return m_open;
        }
        const QSqlError Error = Query.lastError();
        Query = QSqlQuery();
        if (Attempt > 0 || !IsCorrupt(Error) || !MoveCorruptAside())
            return Fail(QStringLiteral("abrir o histórico"), Error);
    }
    return false;
}

bool THistoryStore::Migrate()
{
    QSqlQuery Query(Database());
    for (;;) {
        // Immediate: the version read and the steps run under one write lock,
        // so two programs starting together migrate once.
        if (!Query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return Fail(QStringLiteral("preparar o histórico"), Query.lastError());
        if (!Query.exec(QStringLiteral("PRAGMA user_version")) || !Query.next()) {
            const QSqlError Error = Query.lastError();
            Query.exec(QStringLiteral("ROLLBACK"));
            return Fail(QStringLiteral("preparar o histórico"), Error);
        }
        const int Version = Query.value(0).toInt();
        Query.finish();
        if (Version >= SchemaVersion) {
            Query.exec(QStringLiteral("COMMIT"));
            if (Version > SchemaVersion) {
                m_problem = QStringLiteral("O histórico %1 é de uma versão mais recente do Quindral (esquema %2).")
                                .arg(QDir::toNativeSeparators(m_path))
                                .arg(Version);
                return false;
            }
            return true;
        }
        if (!Migrations[Version](Query)
            || !Query.exec(QStringLiteral("PRAGMA user_version = %1").arg(Version + 1))
            || !Query.exec(QStringLiteral("COMMIT"))) {
            const QSqlError Error = Query.lastError();
            Query.exec(QStringLiteral("ROLLBACK"));
            return Fail(QStringLiteral("actualizar o histórico"), Error);
        }
    }
}

bool THistoryStore::MoveCorruptAside()
{
    Close();
    const QString Stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString Aside = QDir(m_folder).filePath(QStringLiteral("history-corrupt-%1.sqlite").arg(Stamp));
    for (int N = 2; QFileInfo::exists(Aside); ++N)
        Aside = QDir(m_folder).filePath(QStringLiteral("history-corrupt-%1-%2.sqlite").arg(Stamp).arg(N));
    if (!QFile::rename(m_path, Aside)) {
        m_problem = QStringLiteral("O histórico %1 está danificado e não foi possível pô-lo de lado.")
                        .arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    // The journal files belong to the damaged file: they go with it.
    for (const char *Suffix : {"-wal", "-shm"})
        if (QFileInfo::exists(m_path + QLatin1String(Suffix)))
            QFile::rename(m_path + QLatin1String(Suffix), Aside + QLatin1String(Suffix));
    m_notice = QStringLiteral("O histórico estava danificado: foi guardado em %1 e começou um histórico novo.")
                   .arg(QDir::toNativeSeparators(Aside));
    QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    Db.setDatabaseName(m_path);
    Db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    return Db.open();
}

std::optional<int64_t> THistoryStore::Save(const THistoryRecord &Record)
{
    if (!m_open)
        return std::nullopt;
    int64_t Id = 0;
    if (SaveOnce(Record, Id))
        return Id;
    // A file damaged since it was opened: aside with it, and once more into a new one.
    if (IsCorrupt(m_lastError) && MoveCorruptAside() && Prepare() && SaveOnce(Record, Id))
        return Id;
    return std::nullopt;
}

bool THistoryStore::SaveOnce(const THistoryRecord &Record, int64_t &Id)
{
    QSqlQuery Query(Database());
    const auto Failed = [&] {
        const QSqlError Error = Query.lastError();
        Query.exec(QStringLiteral("ROLLBACK"));
        return Fail(QStringLiteral("guardar o teste no histórico"), Error);
    };
    if (!Query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return Fail(QStringLiteral("guardar o teste no histórico"), Query.lastError());
    Query.prepare(QStringLiteral("INSERT INTO tests(started_at, address, host, port, connections, bytes_total,"
                                 " seconds, average_bps, peak_bps, stop_reason, program_version,"
                                 " stop_rule_kind, stop_rule_value, stable, spread_pct, insecure, measured_bps,"
                                 " direction, thresholds, family, min_rate_bps, interface, source%1)"
                                 " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?%2)")
                      .arg(THistoryLatency::ColumnList(), THistoryLatency::Placeholders()));
    Query.addBindValue(Record.StartedAt.toUTC().toString(Qt::ISODateWithMs));
    Query.addBindValue(NotNull(Record.Address));
    Query.addBindValue(NotNull(Record.Host));
    Query.addBindValue(Record.Port);
    Query.addBindValue(Record.Connections);
    Query.addBindValue(qint64(Record.BytesTotal));
    Query.addBindValue(Record.Seconds);
    Query.addBindValue(SqlValue(Record.AverageRate));
    Query.addBindValue(qint64(Record.PeakRate));
    Query.addBindValue(NotNull(Record.StopReason));
    Query.addBindValue(NotNull(Record.ProgramVersion));
    Query.addBindValue(SqlText(Record.StopRuleKind));
    Query.addBindValue(SqlValue(Record.StopRuleValue));
    Query.addBindValue(SqlValue(Record.Stable));
    Query.addBindValue(SqlValue(Record.SpreadPct));
    Query.addBindValue(Record.Insecure ? 1 : 0);
    Query.addBindValue(SqlValue(Record.MeasuredRate));
    Query.addBindValue(NotNull(Record.Direction));
    Query.addBindValue(SqlText(Record.Thresholds));
    Query.addBindValue(NotNull(Record.Family));
    Query.addBindValue(SqlValue(Record.MinRateBps));
    Query.addBindValue(NotNull(Record.Interface));
    Query.addBindValue(NotNull(Record.Source));
    THistoryLatency::Bind(Query, Record.Latency);
    if (!Query.exec())
        return Failed();
    Id = Query.lastInsertId().toLongLong();

    Query.prepare(QStringLiteral("INSERT INTO samples(test_id, second, bytes_total, rate_bps, average_bps,"
                                 " connection_bytes, latency_ms) VALUES(?, ?, ?, ?, ?, ?, ?)"));
    for (const THistorySample &S : Record.Samples) {
        Query.bindValue(0, qint64(Id));
        Query.bindValue(1, S.Second);
        Query.bindValue(2, qint64(S.BytesTotal));
        Query.bindValue(3, qint64(S.Rate));
        Query.bindValue(4, SqlValue(S.AverageRate));
        Query.bindValue(5, NotNull(JoinBytes(S.ConnectionBytes)));
        Query.bindValue(6, SqlValue(S.LatencyMs));
        if (!Query.exec())
            return Failed();
    }
    if (!Query.exec(QStringLiteral("COMMIT")))
        return Failed();
    m_problem.clear();
    return true;
}

QList<THistoryRecord> THistoryStore::List(const THistoryQuery &Filter)
{
    QList<THistoryRecord> Records;
    if (!m_open)
        return Records;
    // started_at is UTC in one fixed ISO form, so text order is time order
    // and the index serves the range.
    const auto Stamp = [](const QDateTime &Time) { return Time.toUTC().toString(Qt::ISODateWithMs); };
    QString Sql = QStringLiteral("SELECT %1 FROM tests WHERE 1").arg(SelectedColumns());
    QList<QPair<QString, QVariant>> Bound;
    const auto Where = [&](bool Given, const char *Condition, const QString &Name, const QVariant &Value) {
        if (!Given)
            return;
        Sql += QLatin1String(Condition);
        Bound.append({Name, Value});
    };
    Where(!Filter.Host.isEmpty(), " AND host = :host", QStringLiteral(":host"), Filter.Host);
    Where(Filter.Since.isValid(), " AND started_at >= :since", QStringLiteral(":since"), Stamp(Filter.Since));
    Where(Filter.Until.isValid(), " AND started_at <= :until", QStringLiteral(":until"), Stamp(Filter.Until));
    Where(!Filter.Direction.isEmpty(), " AND direction = :direction", QStringLiteral(":direction"),
          Filter.Direction);
    if (!Filter.Ids.isEmpty()) {
        QStringList Ids; // numbers only: written into the statement as they are
        for (int64_t Id : Filter.Ids)
            Ids << QString::number(Id);
        Sql += QStringLiteral(" AND id IN (%1)").arg(Ids.join(u','));
    }
    Sql += QStringLiteral(" ORDER BY started_at DESC, id DESC");
    if (Filter.Limit > 0)
        Sql += QStringLiteral(" LIMIT %1").arg(Filter.Limit);
    QSqlQuery Query(Database());
    Query.setForwardOnly(true);
    Query.prepare(Sql);
    for (const auto &[Name, Value] : std::as_const(Bound))
        Query.bindValue(Name, Value);
    if (!Query.exec()) {
        Fail(QStringLiteral("ler o histórico"), Query.lastError());
        return Records;
    }
    while (Query.next())
        Records << RecordAt(Query);
    return Records;
}

std::optional<THistoryRecord> THistoryStore::Load(int64_t Id)
{
    if (!m_open)
        return std::nullopt;
    QSqlQuery Query(Database());
    Query.setForwardOnly(true);
    Query.prepare(QStringLiteral("SELECT %1 FROM tests WHERE id = ?").arg(SelectedColumns()));
    Query.addBindValue(qint64(Id));
    if (!Query.exec()) {
        Fail(QStringLiteral("ler o histórico"), Query.lastError());
        return std::nullopt;
    }
    if (!Query.next())
        return std::nullopt;
    THistoryRecord Record = RecordAt(Query);

    Query.prepare(QStringLiteral("SELECT second, bytes_total, rate_bps, average_bps, connection_bytes, latency_ms"
                                 " FROM samples WHERE test_id = ? ORDER BY second"));
    Query.addBindValue(qint64(Id));
    if (!Query.exec()) {
        Fail(QStringLiteral("ler o histórico"), Query.lastError());
        return std::nullopt;
    }
    while (Query.next()) {
        THistorySample S;
        S.Second = Query.value(0).toUInt();
        S.BytesTotal = uint64_t(Query.value(1).toLongLong());
        S.Rate = uint64_t(Query.value(2).toLongLong());
        S.AverageRate = OptionalRate(Query.value(3));
        S.ConnectionBytes = SplitBytes(Query.value(4).toString());
        if (!Query.value(5).isNull())
            S.LatencyMs = Query.value(5).toDouble();
        Record.Samples << S;
    }
    return Record;
}

bool THistoryStore::Remove(const QList<int64_t> &Ids)
{
    if (!m_open)
        return false;
    QSqlQuery Query(Database());
    if (!Query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return Fail(QStringLiteral("apagar testes do histórico"), Query.lastError());
    Query.prepare(QStringLiteral("DELETE FROM tests WHERE id = ?"));
    for (int64_t Id : Ids) {
        Query.bindValue(0, qint64(Id));
        if (!Query.exec()) {
            const QSqlError Error = Query.lastError();
            Query.exec(QStringLiteral("ROLLBACK"));
            return Fail(QStringLiteral("apagar testes do histórico"), Error);
        }
    }
    if (!Query.exec(QStringLiteral("COMMIT")))
        return Fail(QStringLiteral("apagar testes do histórico"), Query.lastError());
    return true;
}

QStringList THistoryStore::Hosts()
{
    QStringList Hosts;
    if (!m_open)
        return Hosts;
    QSqlQuery Query(Database());
    Query.setForwardOnly(true);
    if (!Query.exec(QStringLiteral("SELECT DISTINCT host FROM tests ORDER BY host"))) {
        Fail(QStringLiteral("ler o histórico"), Query.lastError());
        return Hosts;
    }
    while (Query.next())
        Hosts << Query.value(0).toString();
    return Hosts;
}

int64_t THistoryStore::Count(const QString &Host)
{
    if (!m_open)
        return 0;
    QSqlQuery Query(Database());
    Query.setForwardOnly(true);
    Query.prepare(Host.isEmpty() ? QStringLiteral("SELECT count(*) FROM tests")
                                 : QStringLiteral("SELECT count(*) FROM tests WHERE host = ?"));
    if (!Host.isEmpty())
        Query.addBindValue(Host);
    if (!Query.exec() || !Query.next()) {
        Fail(QStringLiteral("ler o histórico"), Query.lastError());
        return 0;
    }
    return Query.value(0).toLongLong();
}
