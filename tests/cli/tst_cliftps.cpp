// quindral-cli over FTPS against vsftpd with a CA made for the test: the
// certificate's check, --ca-file, --insecure in the summary and the history,
// and the log's "! " lines after each opening.

#include "clirun.h"
#include "realftpserver.h"
#include "testca.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

QJsonObject LastJsonLine(const TCliResult &Result)
{
    const QStringList Lines = Result.OutLines();
    return Lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(Lines.last().toUtf8()).object();
}

} // namespace

class TstCliFtps : public QObject
{
    Q_OBJECT

private:
    TestCa m_ca;
    QTemporaryDir m_data; // the history of this test's runs

    // The program with this test's history; a test of two connections
    // unless the arguments are a command ("history").
    TCliResult Run(const QStringList &Arguments)
    {
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("QUINDRAL_DATA_DIR"), m_data.path());
        if (Arguments.value(0) == QLatin1String("history"))
            return RunCliIn(Environment, Arguments);
        return RunCliIn(Environment, QStringList{QStringLiteral("--no-latency"), QStringLiteral("-n"),
                                                 QStringLiteral("2")}
                                         + Arguments);
    }

    bool StartServer(RealFtpServer &Server, TestCa::Cert Cert, bool Implicit, qint64 FileSize = 2000000)
    {
        Server.setFilePath(QStringLiteral("pub/f.bin"));
        Server.setFileSize(FileSize);
        Server.setTls(m_ca.bundleFile(Cert), Implicit);
        return Server.start();
    }

private slots:
    void initTestCase()
    {
        if (!m_ca.create())
            QFAIL(qPrintable(m_ca.errorString()));
        QVERIFY(m_data.isValid());
    }

    // Both schemes, every byte, the opening's lines in --log.
    void downloads_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("ftpes") << "ftpes";
        QTest::newRow("ftps") << "ftps";
    }

    void downloads()
    {
        QFETCH(QString, scheme);
        RealFtpServer Server(RealFtpServer::Kind::Vsftpd);
        if (!StartServer(Server, TestCa::Cert::Good, scheme == QLatin1String("ftps")))
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult R = Run({QStringLiteral("--log"), QStringLiteral("--format"), QStringLiteral("json"),
                                  QStringLiteral("--ca-file"), m_ca.caFile(),
                                  QStringLiteral("%1://localhost:%2/pub/f.bin").arg(scheme).arg(Server.port())});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QJsonObject Summary = LastJsonLine(R);
        QCOMPARE(Summary.value(QLatin1String("bytes_total")).toDouble(), 4000000.0);
        QCOMPARE(Summary.value(QLatin1String("insecure")).toBool(true), false);
        const QString Err = QString::fromUtf8(R.Err);
        for (int N = 1; N <= 2; ++N) {
            QVERIFY2(Err.contains(QStringLiteral("Ligação %1: ! TLSv1.3, cifra TLS_").arg(N)), qPrintable(Err));
            QVERIFY(Err.contains(
                QStringLiteral("Ligação %1: ! Certificado: CN=localhost; emissor: CN=Quindral Test CA").arg(N)));
        }
    }

    // An expired certificate: refused before USER with its reason; with
    // --insecure the test runs, and the summary and the history say so.
    void expiredCertificate()
    {
        RealFtpServer Server(RealFtpServer::Kind::Vsftpd);
        // Large (and sparse): the run with --insecure lasts long enough for
        // a sample, without which nothing is saved to the history.
        if (!StartServer(Server, TestCa::Cert::Expired, false, qint64(8) << 30))
            QFAIL(qPrintable(Server.errorString()));
        const QString Address = QStringLiteral("ftpes://localhost:%1/pub/f.bin").arg(Server.port());

        const TCliResult Refused = Run({QStringLiteral("--no-history"), QStringLiteral("--ca-file"), m_ca.caFile(),
                                        QStringLiteral("--format"), QStringLiteral("json"), Address});
        QCOMPARE(Refused.ExitCode, 1);
        const QJsonArray Errors = LastJsonLine(Refused).value(QLatin1String("errors")).toArray();
        QCOMPARE(Errors.size(), 2);
        QCOMPARE(Errors.at(0).toObject().value(QLatin1String("error")).toString(),
                 QStringLiteral("O certificado de localhost não foi verificado: expirado (certificate has expired); "
                                "assunto: CN=localhost"));
        QCOMPARE(Errors.at(0).toObject().value(QLatin1String("kind")).toString(), QStringLiteral("tls"));
        QVERIFY(!Server.protocolLog().contains(QLatin1String("USER")));

        const TCliResult Insecure = Run({QStringLiteral("--insecure"), QStringLiteral("--duration"),
                                         QStringLiteral("1.5"), Address});
        QVERIFY2(Insecure.ExitCode == 0, Insecure.Err.constData());
        const QStringList Out = Insecure.OutLines();
        const qsizetype Summary = Out.indexOf(QStringLiteral("Endereço: ") + Address);
        QVERIFY2(Summary >= 0, Insecure.Out.constData());
        QCOMPARE(Out.mid(Summary, 2),
                 (QStringList{QStringLiteral("Endereço: ") + Address,
                              QStringLiteral("Certificado: não verificado (--insecure)")}));

        const TCliResult History = Run({QStringLiteral("history"), QStringLiteral("--format"), QStringLiteral("json"),
                                        QStringLiteral("--limit"), QStringLiteral("1")});
        QCOMPARE(History.ExitCode, 0);
        QCOMPARE(LastJsonLine(History).value(QLatin1String("insecure")).toBool(false), true);
    }

    void unreadableCaFile()
    {
        const QString Missing = m_data.filePath(QStringLiteral("missing.pem"));
        const TCliResult R = Run({QStringLiteral("--ca-file"), Missing, QStringLiteral("ftpes://localhost/f.bin")});
        QCOMPARE(R.ExitCode, 2);
        QVERIFY2(QString::fromUtf8(R.Err).contains(QStringLiteral("Não foi possível ler o ficheiro de CA ") + Missing),
                 R.Err.constData());
    }
};

QTEST_GUILESS_MAIN(TstCliFtps)
#include "tst_cliftps.moc"
