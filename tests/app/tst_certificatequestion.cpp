// The window's question about a certificate that fails its check, through
// the real window and the message-box seam, against vsftpd and nginx with a
// self-signed certificate made for the test.

#include "app/certificatepins.h"
#include "app/form1.h"
#include "app/messageboxes.h"
#include "platform/messagebox.h"
#include "realftpserver.h"
#include "realhttpserver.h"
#include "testca.h"
#include "testrunlog.h"
#include "privatesettings.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace TestRun;

namespace {

const qint64 FileSize = 1000000;

// The fingerprint as the openssl tool shows it ("AB:CD:…"), read from the
// certificate file rather than from our own code.
QString ToolFingerprint(const QString &CertFile)
{
    QProcess X509;
    X509.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"),
                                           QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                                           QStringLiteral("-in"), CertFile});
    X509.waitForFinished(10000);
    return QString::fromLatin1(X509.readAllStandardOutput()).trimmed().section(u'=', 1);
}

// Waits (bounded) for every connection of the window's test to end, then
// stops it as its user would; false with the log shown.
bool Ended(TForm1 &Form)
{
    if (!QTest::qWaitFor([&Form] { return !Form.Run.AnyChainRunning(); }, 20000)) {
        qWarning().noquote() << LogLines(Form).join(u'\n');
        return false;
    }
    Form.Button1Click();
    return !Form.Run.IsRunning();
}

} // namespace

class TstCertificateQuestion : public QObject
{
    Q_OBJECT

    TPrivateSettings m_privateSettings; // before any QSettings of the test

private:
    TestCa m_ca;
    QList<TMessageBoxRequest> m_boxes;
    TMsgResult m_answer = TMsgResult::No;

    // After the first test of a row: one question, with the certificate's
    // subject, issuer and fingerprint. No: every one of its 3 connections
    // ended with the reason, nothing pinned. Yes: the whole file on each,
    // the fingerprint pinned, and a second test of 2 connections asks nothing.
    void CheckAnswered(TForm1 &Form, const QString &Address, bool trust, quint16 Port, const QString &Fingerprint)
    {
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].Buttons, TMsgButtons::YesNo);
        QCOMPARE(m_boxes[0].Caption, QStringLiteral("Certificado"));
        QCOMPARE(m_boxes[0].Text,
                 QStringLiteral("O certificado de localhost não foi verificado: autoassinado. Confiar neste "
                                "certificado?\n\nAssunto: CN=localhost\nEmissor: CN=localhost\nSHA-256: ")
                     + Fingerprint);
        // The connections end in whatever order their checks fail.
        QStringList Errors = LogLines(Form).filter(QStringLiteral("ERRO"));
        Errors.sort();
        const QString Pin = LoadCertificatePins().value(QStringLiteral("localhost:%1").arg(Port));
        if (!trust) {
            QStringList Expected;
            for (int N = 1; N <= 3; ++N)
                Expected << QStringLiteral("Ligação %1: ERRO: O certificado de localhost não foi verificado: "
                                           "autoassinado (self-signed certificate); assunto: CN=localhost")
                                .arg(N);
            QCOMPARE(Errors, Expected);
            QCOMPARE(Pin, QString());
            QCOMPARE(Form.Run.FinalTotal(), uint64_t(0));
            return;
        }
        QCOMPARE(Errors, QStringList());
        QCOMPARE(Form.Run.FinalTotal(), uint64_t(3 * FileSize));
        QCOMPARE(Pin, Fingerprint);

        // The next test trusts the pinned certificate without a word.
        Start(Form, Address, 2);
        QVERIFY(Ended(Form));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(LogLines(Form).filter(QStringLiteral("ERRO")), QStringList());
        QCOMPARE(Form.Run.FinalTotal(), uint64_t(2 * FileSize));
    }

private slots:
    void initTestCase()
    {
        // QSettings under ~/.qttest, never the user's own.
        QStandardPaths::setTestModeEnabled(true);
        if (!m_ca.create())
            QFAIL(qPrintable(m_ca.errorString()));
    }

    void cleanupTestCase() { SetMessageBoxHandler(nullptr); }

    void init()
    {
        QSettings{QStringLiteral("Quindral"), QStringLiteral("Quindral")}.clear();
        m_boxes.clear();
        SetMessageBoxHandler([this](const TMessageBoxRequest &Request) {
            m_boxes << Request;
            return m_answer;
        });
    }

    // Yes: the test goes on with every connection, the fingerprint is kept,
    // and the next test asks nothing. No: every connection ends with the
    // reason in the log, and nothing is kept.
    void answer_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::addColumn<bool>("realBox"); // the program's own QMessageBox, its button clicked
        QTest::newRow("yes") << true << false;
        QTest::newRow("no") << false << false;
        QTest::newRow("yes, in the real box") << true << true;
        QTest::newRow("no, in the real box") << false << true;
    }

    void answer()
    {
        QFETCH(bool, trust);
        QFETCH(bool, realBox);
        m_answer = trust ? TMsgResult::Yes : TMsgResult::No;
        RealFtpServer Server(RealFtpServer::Kind::Vsftpd);
        Server.setFilePath(QStringLiteral("pub/file.bin"));
        Server.setFileSize(FileSize);
        Server.setTls(m_ca.bundleFile(TestCa::Cert::SelfSigned), false);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const QString Address = QStringLiteral("ftpes://localhost:%1/pub/file.bin").arg(Server.port());
        const QString Fingerprint = ToolFingerprint(m_ca.certFile(TestCa::Cert::SelfSigned));
        QCOMPARE(Fingerprint.size(), 95);

        TForm1 Form{QString()};
        QTimer Clicker; // answers the real box as its user would, and notes what it showed
        if (realBox) {
            InstallMessageBoxes(&Form);
            QObject::connect(&Clicker, &QTimer::timeout, &Form, [this, trust] {
                auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!Box)
                    return;
                TMessageBoxRequest Seen;
                Seen.Text = Box->text();
                Seen.Caption = Box->windowTitle();
                Seen.Buttons = Box->button(QMessageBox::Yes) && Box->button(QMessageBox::No) ? TMsgButtons::YesNo
                                                                                             : TMsgButtons::Ok;
                m_boxes << Seen;
                Box->button(trust ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            Clicker.start(50);
        }
        Start(Form, Address, 3);
        QVERIFY(Ended(Form));

        CheckAnswered(Form, Address, trust, Server.port(), Fingerprint);
        if (!trust && !QTest::currentTestFailed())
            QVERIFY(!Server.protocolLog().contains(QLatin1String("USER")));
    }

    // The same question for https, whose connections start over on a new
    // session once trusted.
    void httpsAnswer_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void httpsAnswer()
    {
        QFETCH(bool, trust);
        m_answer = trust ? TMsgResult::Yes : TMsgResult::No;
        RealHttpServer Server;
        Server.setFilePath(QStringLiteral("pub/file.bin"));
        Server.setFileSize(FileSize);
        Server.setTls(m_ca.certFile(TestCa::Cert::SelfSigned), m_ca.keyFile(TestCa::Cert::SelfSigned));
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const QString Address = QStringLiteral("https://localhost:%1/pub/file.bin").arg(Server.port());
        const QString Fingerprint = ToolFingerprint(m_ca.certFile(TestCa::Cert::SelfSigned));

        TForm1 Form{QString()};
        Start(Form, Address, 3);
        QVERIFY(Ended(Form));

        CheckAnswered(Form, Address, trust, Server.port(), Fingerprint);
    }
};

QTEST_MAIN(TstCertificateQuestion)
#include "tst_certificatequestion.moc"
