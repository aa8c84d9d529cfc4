/*
 * Puts the saved tests in front of a view in two layers: an inner SQL table model holds the rows,
 * their order and the host filter, and the proxy around it turns stored values and field names
 * into the user's text. Filtering, sorting and refreshing go straight to the inner model, which
 * queries the database again. The proxy keeps rows and columns one to one, so a row number means
 * the same in both layers. The columns found by name are located once, at construction, and the
 * display code depends on those positions.
 */
#include "app/historymodel.h"

#include "speedtest/latencytext.h"
#include "speedtest/summarytext.h"
#include "speedtest/testphase.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlTableModel>

THistoryModel::THistoryModel(const QSqlDatabase &Database, const TNumberSeparators &Separators, QObject *Parent)
    : QIdentityProxyModel(Parent)
    , m_table(new QSqlTableModel(this, Database))
    , m_separators(Separators)
{
    m_table->setTable(QStringLiteral("tests"));
    m_table->setEditStrategy(QSqlTableModel::OnManualSubmit);
    // Only records the order; select() below runs the query, so the table and the sort have to be
    // set before it.
    m_table->setSort(ColStartedAt, Qt::DescendingOrder);
    m_table->select();
    setSourceModel(m_table);
    // A field the table lacks gives -1, which equals no cell's column, so the comparisons further
    // down simply never match it.
    m_latencyColumn = m_table->fieldIndex(QStringLiteral("latency_loaded_ms"));
    m_gradeColumn = m_table->fieldIndex(QStringLiteral("latency_grade"));
    m_measuredColumn = m_table->fieldIndex(QStringLiteral("measured_bps"));
    m_directionColumn = m_table->fieldIndex(QStringLiteral("direction"));
}

bool THistoryModel::IsHiddenLatency(int Column) const
{
    // Asks the inner model, whose header is the raw field name; this class's own headerData()
    // would already have translated it. The grade's column counts as hidden too, because data()
    // writes the grade into the latency cell.
    return m_table->headerData(Column, Qt::Horizontal).toString().startsWith(QLatin1String("latency_"))
        && Column != m_latencyColumn;
}

void THistoryModel::SetHost(const QString &Host)
{
    if (Host.isEmpty()) {
        m_table->setFilter(QString());
    } else {
        // The filter is raw SQL, so a quote in the name is doubled to stay inside the literal: a'b
        // becomes host = 'a''b'.
        QString Quoted = Host;
        Quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
        m_table->setFilter(QStringLiteral("host = '%1'").arg(Quoted));
    }
    m_table->select();
}

void THistoryModel::Refresh()
{
    m_table->select();
}

int64_t THistoryModel::IdAt(int Row) const
{
    // Row follows the current order and filter, so an id has to be taken before anything selects
    // again. A row out of range gives 0.
    return m_table->data(m_table->index(Row, ColId)).toLongLong();
}

bool THistoryModel::IsHidden(int Column)
{
    // The last test is true for every later position as well, so columns past the fixed ones have
    // to be judged by IsHiddenLatency() instead.
    return Column == ColId || Column == ColAddress || Column == ColPort || Column == ColPeak
        || Column >= ColProgramVersion;
}

QVariant THistoryModel::data(const QModelIndex &Index, int Role) const
{
    // Text for display is built from the stored value, so it is fetched under the edit role; other
    // roles pass through unchanged.
    const QVariant Value = QIdentityProxyModel::data(Index, Role == Qt::DisplayRole ? Qt::EditRole : Role);
    if (Role == Qt::TextAlignmentRole) {
        const int C = Index.column();
        if (C == ColConnections || C == ColAverage || C == ColBytesTotal || C == ColSeconds || C == m_latencyColumn
            || C == m_measuredColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return Value;
    }
    if (Role != Qt::DisplayRole)
        return Value;
    if (Index.column() == m_measuredColumn) // none: nothing arrived
        return Value.isNull() ? QStringLiteral("-") : FormatByteRate(Value.toLongLong(), m_separators);
    if (Index.column() == m_directionColumn) {
        // A word this version does not know (a newer one wrote it) is shown
        // as it was saved rather than passed off as a download.
        TTransferDirection Direction;
        if (!DirectionFromName(Value.toString(), Direction))
            return Value;
        return DirectionText(Direction);
    }
    if (Index.column() == m_latencyColumn) { // empty for a test that did not probe
        if (Value.isNull())
            return QString();
        // Read from the inner model by the same row. A NULL grade, or a table without that field,
        // comes out as an empty string and leaves the milliseconds alone.
        const QString Grade = m_table->data(m_table->index(Index.row(), m_gradeColumn)).toString();
        return Grade.isEmpty() ? FormatMs(Value.toDouble(), m_separators)
                               : QStringLiteral("%1, %2").arg(FormatMs(Value.toDouble(), m_separators), Grade);
    }
    switch (Index.column()) {
    case ColStartedAt: {
        QDateTime At = QDateTime::fromString(Value.toString(), Qt::ISODateWithMs);
        // Relabels the clock reading as UTC without shifting it; text without an offset would
        // otherwise count as local time already. A stored 12:00 then shows as 13:00 for a user one
        // hour ahead.
        At.setTimeSpec(Qt::UTC);
        return QLocale().toString(At.toLocalTime(), QLocale::ShortFormat);
    }
    case ColAverage:
        // A NULL would convert to 0 and look like a measured rate of zero, so it gets words
        // instead.
        return Value.isNull() ? QStringLiteral("Tempo insuficiente") : FormatByteRate(Value.toLongLong(), m_separators);
    case ColPeak:
        return FormatByteRate(Value.toLongLong(), m_separators);
    case ColBytesTotal:
        return FormatSize(Value.toLongLong(), m_separators);
    case ColSeconds:
        return QStringLiteral("%1 s").arg(QString::number(Value.toDouble(), 'f', 1));
    case ColStopReason:
        return StopReasonText(Value.toString());
    default:
        return Value;
    }
}

QVariant THistoryModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return QIdentityProxyModel::headerData(Section, Orientation, Role);
    // These positions are known only at run time and cannot be case labels, so they are compared
    // before the switch.
    if (Section == m_latencyColumn)
        return QStringLiteral("Latência");
    if (Section == m_measuredColumn)
        return QStringLiteral("Medida");
    if (Section == m_directionColumn)
        return QStringLiteral("Direção");
    switch (Section) {
    case ColStartedAt:
        return QStringLiteral("Data e hora");
    case ColHost:
        return QStringLiteral("Servidor");
    case ColConnections:
        return QStringLiteral("Ligações");
    case ColAverage:
        return QStringLiteral("Média");
    case ColBytesTotal:
        return QStringLiteral("Total");
    case ColSeconds:
        return QStringLiteral("Duração");
    case ColStopReason:
        return QStringLiteral("Fim");
    default:
        return QIdentityProxyModel::headerData(Section, Orientation, Role);
    }
}

// Sorted by SQLite, not by the proxy: a proxy would sort only the rows
// fetched so far, and would have to fetch them all to sort them all.
void THistoryModel::sort(int Column, Qt::SortOrder Order)
{
    // This selects again, so row numbers kept from before may now name other tests.
    m_table->sort(Column, Order);
}

Qt::ItemFlags THistoryModel::flags(const QModelIndex &Index) const
{
    // Without the editable flag no view can open an editor on a cell, whatever its own edit
    // triggers are.
    return QIdentityProxyModel::flags(Index) & ~Qt::ItemIsEditable;
}
