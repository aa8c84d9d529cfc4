// Server faults at every step of a connection's chain, injected through the
// scripted server into one of three connections of a test run by the real
// window: dropped or reset control and data connections, stalls, garbage,
// a 10 MB reply line, NUL bytes, unreadable 227 replies. Each case checks what
// the faulted connection reports (each request completes once at most), the
// "ERRO" line it writes or not, and that the other two download and quit as
// if nothing had happened; then the test is stopped.

#include "app/form1.h"
#include "ftp/ftpclient.h"
#include "speedtest/ftptestsession.h"
#include "messageboxrecorder.h"
#include "scriptedftpserver.h"
#include "testrunlog.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using Step = ScriptedFtpServer::Step;
using Script = ScriptedFtpServer::Script;
using namespace TestRun;

Q_DECLARE_METATYPE(ScriptedFtpServer::Script)

namespace {

const qint64 FileSize = 256 * 1024;
const int Count = 3;
const int Faulted = 1; // the second session the server accepts
// A case ends as soon as it settles. A 10 MB reply line is 2,560 log lines
// of 4,095 characters, each laid out by the log: seconds in a release build,
// about 20 s under the sanitizers on a busy machine.
const int TimeoutMs = 60000;

QString RequestName(TFtpRequest RqType)
{
    switch (RqType) {
    case ftpOpenAsync: return QStringLiteral("open");
    case ftpUserAsync: return QStringLiteral("user");
    case ftpPassAsync: return QStringLiteral("pass");
    case ftpCwdAsync: return QStringLiteral("cwd");
    case ftpTypeSetAsync: return QStringLiteral("type");
    case ftpGetAsync: return QStringLiteral("get");
    case ftpQuitAsync: return QStringLiteral("quit");
    default: return QString::number(int(RqType));
    }
}

const QString Normal = QStringLiteral("open 0, user 0, pass 0, cwd 0, type 0, get 0, quit 0");
const QString UpToType = QStringLiteral("open 0, user 0, pass 0, cwd 0, type 0");

// The 150, `Bytes` of the file, then what the case does.
Script Transfer(qint64 Bytes, const Script &Then)
{
    return Script{Step::reply("150 Here it comes\r\n"), Step::data(Bytes)} + Then;
}

const char NulGreeting[] = "220-Hel\0lo\r\n\0\0\r\n220 Ready\r\n";

} // namespace

class TstFaults : public QObject
{
    Q_OBJECT

private:
    TMessageBoxRecorder m_recorder;

private slots:
    void init() { m_recorder.Boxes.clear(); }

    void faultInOneConnection_data()
    {
        QTest::addColumn<QByteArray>("verb");      // "GREETING" or a command
        QTest::addColumn<Script>("script");        // what the faulted session does instead
        QTest::addColumn<QString>("completions");  // regular expression over "request code, ..."
        QTest::addColumn<QString>("error");        // the ERRO line's text, or how it begins; null: no
                                                   // ERRO line; "*": any text
        QTest::addColumn<qint64>("bytes");         // what the faulted connection counts

        const QString Closed = QStringLiteral("500 Control connection closed - ");
        const QByteArray Half = "131072";
        const qint64 HalfSize = FileSize / 2;

        // The control connection dropped at every step: an orderly close ends
        // a single command's request without an error, after which the next
        // starter finds no connection and the connection is abandoned
        // silently (after the download, the QUIT completes at once); inside
        // the download, which cannot go on without it, it fails the download
        // with 500, logged, and the QUIT that follows completes at once; a
        // reset fails the request with 500, logged, and the QUIT that follows
        // completes at once (after a failed open nothing is sent).
        QTest::newRow("greeting: close") << QByteArray("GREETING") << Script{Step::closeControl()}
                                         << "open 0" << QString() << qint64(0);
        // Over loopback the reset may come before the socket has told of its
        // connection: then it is the connect that failed, with the socket's
        // error number.
        QTest::newRow("greeting: reset") << QByteArray("GREETING") << Script{Step::resetControl()}
                                         << "open (500|10054)" << QStringLiteral("500 ") << qint64(0);
        const struct {
            const char *Verb;
            const char *Before; // completions before the dropped request
            const char *Request;
            const char *AfterClose;
            const char *CloseError; // the ERRO line of the orderly close, or none
        } Drops[] = {{"USER", "open 0", "user", " 0", nullptr},
                     {"PASS", "open 0, user 0", "pass", " 0", nullptr},
                     {"CWD", "open 0, user 0, pass 0", "cwd", " 0", nullptr},
                     {"TYPE", "open 0, user 0, pass 0, cwd 0", "type", " 0", nullptr},
                     {"PASV", "open 0, user 0, pass 0, cwd 0, type 0", "get", " 500, quit 0",
                      "500 Control connection closed - no final reply to PASV"},
                     {"RETR", "open 0, user 0, pass 0, cwd 0, type 0", "get", " 500, quit 0",
                      "500 Control connection closed - no final reply to RETR"}};
        for (const auto &D : Drops) {
            const QString Before = QLatin1String(D.Before) + QStringLiteral(", ") + QLatin1String(D.Request);
            QTest::addRow("%s: close", D.Verb) << QByteArray(D.Verb) << Script{Step::closeControl()}
                                               << Before + QLatin1String(D.AfterClose)
                                               << (D.CloseError ? QString::fromLatin1(D.CloseError) : QString())
                                               << qint64(0);
            QTest::addRow("%s: reset", D.Verb) << QByteArray(D.Verb) << Script{Step::resetControl()}
                                               << Before + QStringLiteral(" 500, quit 0") << Closed << qint64(0);
        }

        // In the middle of the transfer.
        QTest::newRow("mid-transfer: data closed, 226") << QByteArray("RETR")
            << Transfer(HalfSize, {Step::closeData(), Step::reply("226 Done\r\n")}) << Normal << QString()
            << HalfSize;
        QTest::newRow("mid-transfer: data closed, 426") << QByteArray("RETR")
            << Transfer(HalfSize, {Step::closeData(), Step::reply("426 Broken\r\n")})
            << UpToType + QStringLiteral(", get 426, quit 0") << QStringLiteral("426 Broken") << HalfSize;
        QTest::newRow("mid-transfer: data reset, 426") << QByteArray("RETR")
            << Transfer(HalfSize, {Step::resetData(), Step::reply("426 Reset\r\n")})
            << UpToType + QStringLiteral(", get 426, quit 0") << QStringLiteral("426 Reset") << HalfSize;
        // A 226 after a reset data connection: the close's error number fails
        // the download, with nothing in ErrorMessage.
        QTest::newRow("mid-transfer: data reset, 226") << QByteArray("RETR")
            << Transfer(HalfSize, {Step::resetData(), Step::reply("226 Done\r\n")})
            << UpToType + QStringLiteral(", get [1-9]\\d*, quit 0") << QStringLiteral("") << HalfSize;
        QTest::newRow("mid-transfer: control closed") << QByteArray("RETR")
            << Transfer(HalfSize, {Step::closeControl(), Step::closeData()})
            << UpToType + QStringLiteral(", get 500, quit 0")
            << QStringLiteral("500 Control connection closed - no final reply to RETR") << HalfSize;
        QTest::newRow("mid-transfer: control reset") << QByteArray("RETR")
            << Transfer(HalfSize, {Step::resetControl(), Step::resetData()})
            << UpToType + QStringLiteral(", get 500, quit 0") << Closed << HalfSize;
        QTest::newRow("data closed before the 150") << QByteArray("RETR")
            << Script{Step::awaitData(), Step::closeData(), Step::reply("150 Nothing\r\n226 Done\r\n")} << Normal
            << QString() << qint64(0);
        QTest::newRow("data reset before the 150") << QByteArray("RETR")
            << Script{Step::awaitData(), Step::resetData(), Step::reply("425 No data\r\n")}
            << UpToType + QStringLiteral(", get 425, quit 0") << QStringLiteral("425 No data") << qint64(0);

        // After the 226: the download is complete; the QUIT meets the drop.
        QTest::newRow("after 226: close at QUIT") << QByteArray("QUIT") << Script{Step::closeControl()} << Normal
                                                 << QString() << FileSize;
        QTest::newRow("after 226: reset at QUIT") << QByteArray("QUIT") << Script{Step::resetControl()}
                                                 << UpToType + QStringLiteral(", get 0, quit 500, quit 0") << Closed
                                                 << FileSize;
        QTest::newRow("after 226: close before QUIT") << QByteArray("RETR")
            << Transfer(-1, {Step::closeData(), Step::reply("226 Done\r\n"), Step::closeControl()}) << Normal
            << QString() << FileSize;

        // Stalls: the pending request waits until the test stops.
        QTest::newRow("stall: greeting") << QByteArray("GREETING") << Script{Step::stall()} << "" << QString()
                                         << qint64(0);
        QTest::newRow("stall: USER") << QByteArray("USER") << Script{Step::stall()} << "open 0" << QString()
                                     << qint64(0);
        QTest::newRow("stall: PASV") << QByteArray("PASV") << Script{Step::stall()} << UpToType << QString()
                                     << qint64(0);
        QTest::newRow("stall: mid-transfer") << QByteArray("RETR") << Transfer(HalfSize, {Step::stall()})
                                             << UpToType << QString() << HalfSize;

        // Garbage, huge and binary replies.
        QTest::newRow("garbage greeting") << QByteArray("GREETING") << Script{Step::reply("garbage\r\n")} << ""
                                          << QString() << qint64(0);
        QTest::newRow("garbage then the reply to USER") << QByteArray("USER")
            << Script{Step::reply("\x01\x02\xff garbage\r\n331 Password\r\n")} << Normal << QString()
            << FileSize;
        QTest::newRow("10 MB continuation line") << QByteArray("USER")
            << Script{Step::reply("331-" + QByteArray(10 << 20, 'x') + "\r\n331 Password\r\n")} << Normal << QString()
            << FileSize;
        QTest::newRow("10 MB final line") << QByteArray("USER")
            << Script{Step::reply("331 " + QByteArray(10 << 20, 'x') + "\r\n")} << Normal << QString() << FileSize;
        QTest::newRow("NUL bytes in the greeting") << QByteArray("GREETING")
            << Script{Step::reply(QByteArray(NulGreeting, sizeof NulGreeting - 1))} << Normal << QString()
            << FileSize;
        QTest::newRow("227 without parentheses") << QByteArray("PASV")
            << Script{Step::reply("227 Entering Passive Mode 127,0,0,1,4,1\r\n")}
            << UpToType + QStringLiteral(", get [1-9]\\d*, quit 0") << QStringLiteral("*") << qint64(0);
        QTest::newRow("227 port not a number") << QByteArray("PASV")
            << Script{Step::reply("227 Entering Passive Mode (127,0,0,1,x,y)\r\n")}
            << UpToType + QStringLiteral(", get [1-9]\\d*, quit 0") << QStringLiteral("*") << qint64(0);
        QTest::newRow("227 cut short") << QByteArray("PASV") << Script{Step::reply("227 (127,0,0,1,4\r\n")}
                                       << UpToType + QStringLiteral(", get [1-9]\\d*, quit 0") << QStringLiteral("*")
                                       << qint64(0);
    }

    void faultInOneConnection()
    {
        QFETCH(QByteArray, verb);
        QFETCH(Script, script);
        QFETCH(QString, completions);
        QFETCH(QString, error);
        QFETCH(qint64, bytes);

        ScriptedFtpServer Server;
        QVERIFY(Server.isListening());
        Server.setRetrSize(FileSize);
        Server.onSession(Faulted, verb, script);

        TForm1 Form{QString()};
        Form.Timer1->stop(); // no meter: the counts are read directly
        Start(Form, Server.url(QStringLiteral("d/f.bin")), Count);
        QCOMPARE(Form.Run.Sessions().size(), Count);

        // Every completion of every connection, before the window handles it.
        QList<QStringList> Done(Count);
        for (int i = 0; i < Count; ++i) {
            TFtpClient *Client = static_cast<TFtpTestSession *>(Form.Run.Sessions()[i])->Client();
            Client->OnRequestDone = [&Done, i, Window = Client->OnRequestDone](TCustomFtpCli *Sender,
                                                                                 TFtpRequest RqType, uint16_t ErrCode) {
                Done[i] << RequestName(RqType) + u' ' + QString::number(ErrCode);
                Window(Sender, RqType, ErrCode);
            };
        }

        const QRegularExpression Expected(QRegularExpression::anchoredPattern(completions));
        QVERIFY(Expected.isValid());
        // Two connections go through the whole chain and one matches the case.
        const auto Settled = [&] {
            int Whole = 0, Matched = 0;
            for (const QStringList &D : std::as_const(Done)) {
                const QString Joined = D.join(QStringLiteral(", "));
                if (Joined == Normal && Whole < Count - 1)
                    ++Whole;
                else if (Expected.match(Joined).hasMatch())
                    ++Matched;
            }
            // The log is read last: after a 10 MB line it is long.
            return Whole == Count - 1 && Matched == 1 && AllQuitButOne(Form);
        };
        const auto Report = [&] {
            QString Text;
            const QStringList Lines = LogLines(Form);
            for (int i = 0; i < Count; ++i) {
                QStringList Steps = Course(Lines, i + 1);
                for (QString &S : Steps)
                    S.truncate(40);
                Text += QStringLiteral("\n%1: %2\n   %3")
                            .arg(i + 1)
                            .arg(Done[i].join(QStringLiteral(", ")), Steps.join(QStringLiteral(" | ")));
            }
            return Text;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(Settled(), qPrintable(Report()), TimeoutMs);
        // Nothing more comes: no second completion, no late line.
        const QString Log = Form.Memo1->toPlainText();
        QTest::qWait(300);
        QVERIFY2(Settled(), qPrintable(Report()));
        QVERIFY2(Form.Memo1->toPlainText() == Log, qPrintable(Report()));

        // Each request completes once at most; only a failed QUIT is followed
        // by a second one.
        for (const QStringList &D : std::as_const(Done)) {
            for (int k = 0; k < D.size(); ++k) {
                const QString Name = D[k].section(u' ', 0, 0);
                for (int j = k + 1; j < D.size(); ++j) {
                    if (D[j].section(u' ', 0, 0) == Name)
                        QVERIFY2(Name == QLatin1String("quit") && D[k] != QLatin1String("quit 0"),
                                 qPrintable(D.join(QStringLiteral(", "))));
                }
            }
        }

        const QStringList Errors = LogLines(Form).filter(QStringLiteral(": ERRO: "));
        if (error.isNull()) {
            QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join(u'\n')));
        } else {
            QCOMPARE(Errors.size(), 1);
            const QString Text = Errors.first().section(QStringLiteral(": ERRO: "), 1);
            if (error.isEmpty())
                QCOMPARE(Text, QString());
            else if (error != QLatin1String("*"))
                QVERIFY2(Text.startsWith(error), qPrintable(Errors.first()));
        }

        qint64 Total = 0;
        for (const TTestSession *Client : std::as_const(Form.Run.Sessions()))
            Total += Client->ByteCount();
        QCOMPARE(Total, 2 * FileSize + bytes);
        QVERIFY(m_recorder.Boxes.isEmpty());

        Form.Button1Click(); // the stop ends whatever still waits
        QVERIFY(Form.Run.Sessions().isEmpty());
        QTest::qWait(50);
    }

private:
    // Every connection but one has had its QUIT answered.
    static bool AllQuitButOne(const TForm1 &Form) { return QuitCount(Form, Count) >= Count - 1; }
};

QTEST_MAIN(TstFaults)
#include "tst_faults.moc"
