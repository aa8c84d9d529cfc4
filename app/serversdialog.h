#pragma once

#include "app/rankingthread.h"
#include "speedtest/quantityformat.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;

// "Servidores": the entries of the server list with their connect time,
// nearest first, the unreachable last, filled in as the probes answer. A
// double-click on a row hands its address to the window (AddressChosen) and
// closes the dialog. Probes as the command line's --nearest does, on a
// thread of its own so that painting the table adds nothing to the figures.
class TServersDialog : public QDialog
{
    Q_OBJECT

public:
    // Family and Binding: the way the window's tests go, which the probes take too.
    TServersDialog(const QStringList &Entries, const TNumberSeparators &Separators,
                   TSocketFamily Family = TSocketFamily::Any,
                   const TSocketBinding &Binding = {}, QWidget *Parent = nullptr);

    QTableWidget *Table = nullptr; // address, then milliseconds
    QLabel *Status = nullptr;      // measuring, how many answered, or an empty list
    QPushButton *AgainButton = nullptr; // "Medir de novo"

    const TRankingThread &Ranking() const { return m_ranking; }
    // Probes every entry from the start; the table shows them unmeasured until each answers.
    void Measure();
    // The address of the table's row goes to the window, and the dialog closes.
    void ChooseRow(int Row);

signals:
    void AddressChosen(const QString &Address);

private:
    void Fill();
    void ShowStatus();

    QStringList m_entries;
    TNumberSeparators m_separators;
    TSocketFamily m_family;
    TSocketBinding m_binding;
    TRankingThread m_ranking;
};
