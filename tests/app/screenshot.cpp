// Saves a PNG of the main window as it looks on a real display (run it under
// Xvfb: scripts/screenshot). Not a test; a tool for looking at the layout.
//
//   quindral_screenshot OUT.png            the window at start-up
//   quindral_screenshot OUT.png --running  during a test: meter values, list, chart
//   quindral_screenshot OUT.png --log      during a test, with the log shown

#include "app/form1.h"
#include "app/speedchart.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

namespace {

// What a test two minutes in shows; drawn in directly, no connections.
void ShowTestInProgress(TForm1 &Form)
{
    Form.HideNotice();
    Form.ComboBox1->setEditText(QStringLiteral("ftp://ftp.example.org/pub/test/100MB.bin"));
    Form.Button1->setText(QStringLiteral("&Parar"));
    for (int N = 1; N <= 4; ++N)
        Form.ListBox1->addItem(QStringLiteral("Ligação %1: %2").arg(N).arg(FormatSize(int64_t(N) * 7340032 + 123456, Form.Separators)));
    Form.Label6->setText(FormatByteRate(1536000, Form.Separators) + QStringLiteral("  (")
                         + FormatBitRate(12288000, Form.Separators) + QStringLiteral(")"));
    Form.Label7->setText(FormatSize(74000000, Form.Separators));
    Form.Label8->setText(QStringLiteral("120 segundos"));
    Form.Label9->setText(FormatByteRate(1490000, Form.Separators) + QStringLiteral("  (")
                         + FormatBitRate(11920000, Form.Separators) + QStringLiteral(")"));
    for (int X = 0; X < 120; ++X)
        Form.Chart1->Append(X, X == 0 ? 0 : std::floor(1400 + 150 * std::sin(X / 7.0) + (X * 37 % 11) * 8));
    for (int N = 1; N <= 4; ++N) {
        Form.Memo1->appendPlainText(QStringLiteral("Ligação %1: < 220 Welcome to the test server").arg(N));
        Form.Memo1->appendPlainText(QStringLiteral("Ligação %1: > USER anonymous").arg(N));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    const QStringList Args = QApplication::arguments();
    if (Args.size() < 2) {
        qWarning("usage: quindral_screenshot OUT.png [--running|--log]");
        return 2;
    }
    TForm1 Form{QString()}; // no directory fetch: the notice stays up
    if (Args.contains(QLatin1String("--running")) || Args.contains(QLatin1String("--log")))
        ShowTestInProgress(Form);
    if (Args.contains(QLatin1String("--log"))) {
        Form.CheckBox1->setChecked(true);
        Form.CheckBox1Click();
    }
    Form.show();
    if (!QTest::qWaitForWindowExposed(&Form, 5000))
        return 1;
    QTest::qWait(300); // let the chart lay itself out
    return Form.grab().save(Args.at(1)) ? 0 : 1;
}
