/*
 * Shows the server entries in a table that follows a running measurement. Measure turns the
 * entries into targets and starts m_ranking; each Measured or Finished signal then runs Fill,
 * which rewrites the rows in ranked order and ends with ShowStatus. The original entry travels in
 * the address item's user data, from which ChooseRow reads it.
 */
#include "app/serversdialog.h"

#include "speedtest/latencytext.h"
#include "speedtest/testaddress.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TServersDialog::TServersDialog(const QStringList &Entries, const TNumberSeparators &Separators, TSocketFamily Family,
                               const TSocketBinding &Binding, QWidget *Parent)
    : QDialog(Parent)
    , m_entries(Entries)
    , m_separators(Separators)
    , m_family(Family)
    , m_binding(Binding)
{
    setWindowTitle(QStringLiteral("Servidores"));
    resize(520, 300);
    Table = new QTableWidget(0, 2, this);
    Table->setHorizontalHeaderLabels({QStringLiteral("Servidor"), QStringLiteral("Ligação (ms)")});
    Table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    Table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Status = new QLabel(this);
    AgainButton = new QPushButton(QStringLiteral("&Medir de novo"), this);
    auto *Close = new QPushButton(QStringLiteral("&Fechar"), this);

    auto *Buttons = new QHBoxLayout;
    Buttons->addWidget(Status, 1);
    Buttons->addWidget(AgainButton);
    Buttons->addWidget(Close);
    auto *Layout = new QVBoxLayout(this);
    Layout->addWidget(Table);
    Layout->addLayout(Buttons);

    connect(Table, &QTableWidget::cellDoubleClicked, this, [this](int Row, int) { ChooseRow(Row); });
    connect(AgainButton, &QPushButton::clicked, this, &TServersDialog::Measure);
    connect(Close, &QPushButton::clicked, this, &QDialog::reject);
    // The signal's index is dropped: it counts targets, while the rows follow Ranked(), so it
    // would not point at the right row.
    connect(&m_ranking, &TRankingThread::Measured, this, &TServersDialog::Fill);
    connect(&m_ranking, &TRankingThread::Finished, this, &TServersDialog::Fill);
    // Comes last, since it fills the table, label and button created above.
    Measure();
}

void TServersDialog::Measure()
{
    QList<TServerTarget> Targets;
    for (const QString &Entry : std::as_const(m_entries))
        Targets << ServerTargetOf(Entry);
    m_ranking.Start(Targets, m_family, m_binding);
    // Start has already reset the entries and only queued the probes, so this shows the servers as
    // unmeasured before the first answer.
    Fill();
}

// Rebuilt on every answer: the order changes as the servers answer, and the
// list is short enough that the whole table costs nothing.
void TServersDialog::Fill()
{
    const QList<TServerLatency> Ranked = m_ranking.Ranked();
    // Rows kept from the last fill need no clearing, because setItem deletes the item it replaces.
    Table->setRowCount(int(Ranked.size()));
    for (int Row = 0; Row < Ranked.size(); ++Row) {
        const TServerLatency &Server = Ranked[Row];
        auto *Address = new QTableWidgetItem(Server.Entry);
        // Shown as the address box would show it; the entry itself goes to the box.
        Address->setText(TTestAddress::Read(Server.Entry, QString()).Shown);
        Address->setData(Qt::UserRole, Server.Entry);
        auto *Latency = new QTableWidgetItem(Server.Measured ? ConnectLatencyText(Server, m_separators)
                                                             : QStringLiteral("a medir…"));
        Latency->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Table->setItem(Row, 0, Address);
        Table->setItem(Row, 1, Latency);
    }
    ShowStatus();
}

void TServersDialog::ShowStatus()
{
    AgainButton->setEnabled(!m_ranking.IsRunning() && !m_entries.isEmpty());
    // Tested before IsRunning(), because Start marks even an empty list as running and the label
    // would speak of measuring 0 servers.
    if (m_entries.isEmpty()) {
        Status->setText(QStringLiteral("A lista de servidores está vazia."));
        return;
    }
    if (m_ranking.IsRunning()) {
        Status->setText(QStringLiteral("A medir o tempo de ligação a %1 servidores…").arg(m_entries.size()));
        return;
    }
    // With five entries of which three are reachable, the text reads "Responderam 3 de 5
    // servidores."
    int Answered = 0;
    for (const TServerLatency &Server : m_ranking.Entries())
        Answered += Server.Reachable() ? 1 : 0;
    Status->setText(QStringLiteral("Responderam %1 de %2 servidores.").arg(Answered).arg(m_entries.size()));
}

void TServersDialog::ChooseRow(int Row)
{
    const QTableWidgetItem *Address = Table->item(Row, 0);
    // item() gives null for a row outside the table, so such a row emits nothing and leaves the
    // dialog open.
    if (Address == nullptr)
        return;
    // Emitted before accept(), so directly connected slots have the address before the dialog
    // closes.
    emit AddressChosen(Address->data(Qt::UserRole).toString());
    accept();
}
