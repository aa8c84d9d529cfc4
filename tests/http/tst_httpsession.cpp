// One HTTP session against the scripted server: whole bodies of every
// framing, the faults a server can throw at a download, redirections,
// credentials, the deadlines, and the request and log lines as sent.
#include "http/httpsession.h"
#include "platform/version.h"
#include "realhttpserver.h"
#include "scriptedhttpserver.h"
#include "tests/tls/trustingtestca.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

// The metatype declaration lets TFailureKind be a test-data column, so addColumn and QFETCH can
// carry it in the bodies rows.
Q_DECLARE_METATYPE(TFailureKind)

namespace {

// What one session did, gathered by the callbacks that Watch installs, so a test can compare it
// after the session object is gone.
struct TOutcome
{
    // Set only by OnDone. It stays false when Start fails or the time bound runs out first.
    bool Ended = false;
    TFailure Failure;
    // Not filled by a callback: RunSessions reads it from the session once the loop has stopped,
    // so a failed download also keeps the count it reached.
    qint64 Bytes = 0;
    QStringList Log;
    // State names in the order they were reported, so tests can check the whole path and not just
    // the last state.
    QStringList States;
    bool Connected = false;
    bool FirstByte = false;
};

// Records what the session reports in Out.
void Watch(THttpSession &Session, TOutcome &Out)
{
    // The callbacks hold Out by reference, so the outcome must outlive the session and must not
    // move in memory while the session runs.
    Session.OnLog = [&](const QString &Line) { Out.Log << Line; };
    Session.OnStateChanged = [&](THttpState State) { Out.States << HttpStateName(State); };
    Session.OnConnected = [&](int) { Out.Connected = true; };
    Session.OnFirstByte = [&] { Out.FirstByte = true; };
    Session.OnDone = [&](const TFailure &Failure) {
        Out.Ended = true;
        Out.Failure = Failure;
    };
}

// Runs sessions on the address side by side to their ends, within a bound,
// in an event loop of their own: a server that sends a piece every
// millisecond is not held to the 10 ms naps between QTest::qWaitFor's rounds.
std::vector<TOutcome> RunSessions(const THttpAddress &Address, int Count, int WaitMs = 20000,
                                  int HeadTimeoutMs = THttpSession::DefaultTimeoutMs,
                                  const std::shared_ptr<TTlsContext> &Tls = {})
{
    // Sized in full before any session starts, because the callbacks keep references to the
    // elements and a growing vector would move them. It is also declared before Sessions, so the
    // sessions are destroyed first.
    std::vector<TOutcome> Outs(static_cast<size_t>(Count));
    std::vector<std::unique_ptr<THttpSession>> Sessions;
    QEventLoop Loop;
    const auto AllEnded = [&] {
        return std::all_of(Outs.cbegin(), Outs.cend(), [](const TOutcome &Out) { return Out.Ended; });
    };
    for (TOutcome &Out : Outs) {
        THttpSession &Session = *Sessions.emplace_back(std::make_unique<THttpSession>());
        Session.Address = Address;
        Session.TlsContext = Tls;
        Session.HeadTimeoutMs = HeadTimeoutMs;
        Watch(Session, Out);
        // Wraps the handler Watch has just installed: the init-capture copies it before the
        // assignment replaces it. Note must run first, since it sets the Ended flag that AllEnded
        // then reads; in the other order the last session to finish would not stop the loop.
        Session.OnDone = [&, Note = Session.OnDone](const TFailure &Failure) {
            Note(Failure);
            if (AllEnded())
                Loop.quit();
        };
        // Gives up at the first session that cannot start. The outcomes go back as they stand,
        // with Ended false, no byte counts and no "(never ended)" text.
        if (!Session.Start())
            return Outs;
    }
    // The upper bound on the wait. Loop is the timer's context object, so when all sessions end
    // early and Loop is destroyed, the pending shot is dropped with it.
    QTimer::singleShot(WaitMs, &Loop, &QEventLoop::quit);
    Loop.exec();
    for (size_t i = 0; i < Outs.size(); ++i) {
        // A session still running at the bound gets a text of its own, so a test that expects an
        // empty failure text fails with a readable reason instead of passing.
        if (!Outs[i].Ended)
            Outs[i].Failure.Text = QStringLiteral("(never ended)");
        // Has to be read here, while the session objects still exist.
        Outs[i].Bytes = Sessions[i]->ByteCount();
    }
    return Outs;
}

// The single-session form, with a fixed bound of 20 s. HeadTimeoutMs is the session's own deadline
// and should be well below that bound, or the loop may stop before the session reports its
// failure.
TOutcome RunSession(const THttpAddress &Address, int HeadTimeoutMs = THttpSession::DefaultTimeoutMs,
                    const std::shared_ptr<TTlsContext> &Tls = {})
{
    return RunSessions(Address, 1, 20000, HeadTimeoutMs, Tls).front();
}

// An http address on the scripted server. The server must already be listening, since its port is
// read here. The path goes in as given, so a test can pass one that still needs encoding.
THttpAddress Local(const TScriptedHttpServer &Server, const QString &Path, const QString &User = {},
                   const QString &Pass = {})
{
    THttpAddress A;
    A.Host = QStringLiteral("127.0.0.1");
    A.Port = QString::number(Server.Port());
    A.Path = Path;
    A.User = User;
    A.Pass = Pass;
    return A;
}

THttpAddress Secure(const QString &Host, quint16 Port, const QString &Path)
{
    THttpAddress A;
    A.Secure = true;
    A.Host = Host;
    A.Port = QString::number(Port);
    A.Path = Path;
    return A;
}

// The alphabet over and over, so Pattern(28) ends in "zab". It holds no CR or LF, so any line
// break in a built response belongs to the framing. The buffer can start uninitialized because the
// loop writes every byte.
QByteArray Pattern(qsizetype Size)
{
    QByteArray Bytes(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i)
        Bytes[i] = char('a' + i % 26);
    return Bytes;
}

// A chunked response of these chunks (data size and extension each) and
// this end (the last chunk and any trailer), with where every chunk's data
// lies in it.
struct TChunked
{
    QByteArray Raw;
    // Offset of the first byte after the blank line, which is where the first size line begins.
    qsizetype HeadEnd = 0;
    QList<QPair<qsizetype, qsizetype>> Data; // [start, end)
};

// Sizes are written in hex as the chunked format wants, so a chunk of 5000 bytes opens with
// "1388". The default end carries an extension on the last chunk and one trailer field; a test
// that wants a bare end passes "0\r\n\r\n".
TChunked Chunked(const QList<QPair<int, QByteArray>> &Chunks, const QByteArray &End = "0;last\r\nX-Sum: 1\r\n\r\n")
{
    TChunked Out;
    Out.Raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n";
    Out.HeadEnd = Out.Raw.size();
    for (const auto &[Size, Extension] : Chunks) {
        Out.Raw += QByteArray::number(Size, 16) + Extension + "\r\n";
        // Taken after the size line is appended and before the data is, so Raw.size() is exactly
        // where the data starts. Moving this line up or down would shift every cut derived from
        // it.
        Out.Data.append({Out.Raw.size(), Out.Raw.size() + Size});
        Out.Raw += Pattern(Size) + "\r\n";
    }
    Out.Raw += End;
    return Out;
}

// Every offset of the body's framing (size lines, extensions, CRLFs, the
// last chunk, the trailer) and one byte either side of each data edge.
QList<qsizetype> FramingCuts(const TChunked &Response)
{
    QList<qsizetype> Cuts;
    // Starts at the head's end and stops short of the full size, so both pieces of a cut response
    // hold at least one byte.
    for (qsizetype At = Response.HeadEnd; At < Response.Raw.size(); ++At) {
        // For data at [100, 107) this drops 102 to 105 and keeps 100, 101, 106 and 107. A chunk of
        // 5000 bytes thus adds four cuts instead of thousands, since cuts deep in the data would
        // all exercise the same path.
        const bool DeepInData = std::any_of(Response.Data.cbegin(), Response.Data.cend(), [At](const auto &Data) {
            return At > Data.first + 1 && At < Data.second - 1;
        });
        if (!DeepInData)
            Cuts.append(At);
    }
    return Cuts;
}

// Where every chunk's data starts and ends.
QList<qsizetype> DataEdges(const TChunked &Response)
{
    // The edges come out in ascending order, and for chunks that hold data no two are equal,
    // because framing lies between one chunk's end and the next one's start.
    QList<qsizetype> Edges;
    for (const auto &[Start, End] : Response.Data)
        Edges << Start << End;
    return Edges;
}

// "12|34": the bytes either side of a cut, CR and LF written out.
QByteArray AroundCut(const QByteArray &Raw, qsizetype At)
{
    // Needs At to be 4 or more, which holds for cuts that start at HeadEnd. The first cut of a
    // response opening with 5000 bytes reads "\r\n\r\n|1388". Near the end of Raw the right side
    // is simply shorter.
    const QByteArray Text = Raw.mid(At - 4, 4) + '|' + Raw.mid(At, 4);
    return QByteArray(Text).replace("\r", "\\r").replace("\n", "\\n");
}

// The zero Content-Length completes the response without a body, so the client need not wait for
// the close to know it is over.
QByteArray Redirect(int Status, const QByteArray &Location)
{
    return "HTTP/1.1 " + QByteArray::number(Status) + " Moved\r\nLocation: " + Location
         + "\r\nContent-Length: 0\r\n\r\n";
}

} // namespace

// Qt Test runs the private slots in the order declared, and calls a slot ending in _data first to
// fill the rows its namesake then fetches one at a time.
class TstHttpSession : public QObject
{
    Q_OBJECT

private slots:
    void bodies_data();
    void bodies();
    void requestAndLog();
    void redirects_data();
    void redirects();
    void credentials_data();
    void credentials();
    void endlessHead();
    void trickledHeadMissesDeadline();
    void chunkedInPieces_data();
    void chunkedInPieces();
    void chunkedDataApart_data();
    void chunkedDataApart();
    void chunkedFromNginx_data();
    void chunkedFromNginx();
    void refusedConnect();
    void abortIsSilent();
    void httpsFromNginx_data();
    void httpsFromNginx();
    void httpsToHttpRefused();
    void httpsCertificateRefused();

private:
    // One CA for the whole run: the context that trusts it and the certificates handed to nginx
    // must come from the same object, or the handshakes would fail.
    TestCa m_ca;
    std::shared_ptr<TTlsContext> trustingTestCa();
};

// Returns null on failure after printing the reason, so each caller checks the pointer before
// going on.
std::shared_ptr<TTlsContext> TstHttpSession::trustingTestCa()
{
    QString Error;
    const std::shared_ptr<TTlsContext> Tls = TrustingTestCa(m_ca, Error);
    if (!Tls)
        qWarning("%s", qPrintable(Error));
    return Tls;
}

// Each row is a raw response and what the session must make of it. In the failing rows, bytes is
// what had been counted when the fault showed, not zero by rule.
void TstHttpSession::bodies_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("resetAfter");
    QTest::addColumn<QString>("error");
    QTest::addColumn<TFailureKind>("kind");
    QTest::addColumn<qint64>("bytes");

    const QByteArray Big = Pattern(300000);
    QTest::newRow("sized") << "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + Big << -1 << QString()
                           << TFailureKind::None << qint64(300000);
    // Three chunks of 3, 0x30d40 = 200000 and 1 bytes make 200004. The last one carries an
    // extension, which must not count as data or spoil the size.
    QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "3\r\nabc\r\n30d40\r\n" + Big.left(200000) + "\r\n1;x=y\r\nz\r\n0\r\n\r\n"
                             << -1 << QString() << TFailureKind::None << qint64(200004);
    // With neither a length nor chunking, the close itself marks the end of the body, so here it
    // is a success, unlike in the rows below.
    QTest::newRow("until-close") << "HTTP/1.0 200 OK\r\n\r\n" + Big << -1 << QString() << TFailureKind::None
                                 << qint64(300000);
    QTest::newRow("empty") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << -1 << QString()
                           << TFailureKind::None << qint64(0);
    QTest::newRow("short") << "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + Big.left(600) << -1
                           << QString("Ligação fechada a 600 de 1000 bytes do corpo") << TFailureKind::Network << qint64(600);
    // The head is 43 bytes long (17 for the status line, 24 for the length field, 2 for the blank
    // line), so the reset comes after exactly 5000 body bytes. Changing the head means changing
    // the 43.
    QTest::newRow("reset") << "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + Big << 43 + 5000
                           << QString("Ligação cortada a 5000 bytes do corpo - Connection reset by peer (#10054)")
                           << TFailureKind::Network << qint64(5000);
    // The first chunk is sound and its 4 bytes stay counted; the fault is in the size line after
    // it, which is not hex.
    QTest::newRow("bad-chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\nxyz\r\nmore")
                               << -1 << QString("Tamanho de bloco (chunked) inválido: xyz") << TFailureKind::Reply << qint64(4);
    // The close right after a chunk's data, which the client takes to its last byte.
    QTest::newRow("chunk-then-close") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + Big.left(5000) << -1
                                      << QString("Ligação fechada a meio de um bloco (chunked)") << TFailureKind::Network
                                      << qint64(5000);
    // The size line promises 0x10 = 16 bytes and only 6 arrive.
    QTest::newRow("chunk-cut") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabcdef") << -1
                               << QString("Ligação fechada a meio de um bloco (chunked)") << TFailureKind::Network << qint64(6);
    // The five bytes of the error page are not counted: a refused status ends the session before
    // any body is measured.
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope.") << -1
                         << QString("HTTP/1.1 404 Not Found") << TFailureKind::Reply << qint64(0);
    QTest::newRow("500") << QByteArray("HTTP/1.1 500 Internal Server Error\r\n\r\n") << -1
                         << QString("HTTP/1.1 500 Internal Server Error") << TFailureKind::Reply << qint64(0);
    QTest::newRow("gzip") << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 1000\r\n\r\n" + Big.left(1000)
                          << -1 << QString("Corpo codificado (Content-Encoding: gzip), não medido") << TFailureKind::Reply
                          << qint64(0);
    QTest::newRow("not-http") << QByteArray("220 FTP server ready\r\n") << -1
                              << QString("Linha de estado inválida: 220 FTP server ready") << TFailureKind::Reply << qint64(0);
    // Nothing is sent at all, so the failure is the missing head and not an invalid status line.
    QTest::newRow("closed-silent") << QByteArray() << -1 << QString("Ligação fechada antes do fim do cabeçalho")
                                   << TFailureKind::Network << qint64(0);
}

void TstHttpSession::bodies()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, resetAfter);
    QFETCH(QString, error);
    QFETCH(TFailureKind, kind);
    QFETCH(qint64, bytes);
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    Server.SetRoute("/f", raw, resetAfter);
    const TOutcome Out = RunSession(Local(Server, QStringLiteral("/f")));
    QVERIFY(Out.Ended);
    QCOMPARE(Out.Failure.Text, error);
    QCOMPARE(Out.Failure.Kind, kind);
    QCOMPARE(Out.Bytes, bytes);
    // Also holds for the 404 and gzip rows, where a body was sent but not measured: OnFirstByte
    // must stay silent there.
    QCOMPARE(Out.FirstByte, bytes > 0);
    QCOMPARE(Out.States.constLast(), error.isEmpty() ? QStringLiteral("done") : QStringLiteral("failed"));
}

// The one test that pins the request byte for byte and the log line by line, so a header added,
// dropped or reordered in the session has to be changed in both lists below.
void TstHttpSession::requestAndLog()
{
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    // The route is keyed by the encoded form while the address holds a plain space, so it is only
    // found if the session encodes the path and leaves the query mark alone.
    Server.SetRoute("/dir/f%20x?q=1", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nServer: t\r\n\r\nabc");
    const TOutcome Out = RunSession(Local(Server, QStringLiteral("/dir/f x?q=1"), QStringLiteral("ana"),
                                          QStringLiteral("s3")));
    QCOMPARE(Out.Failure.Text, QString());
    QCOMPARE(Out.Bytes, 3);
    QVERIFY(Out.Connected);
    QCOMPARE(Out.States, (QStringList{"connecting", "request", "downloading", "done"}));
    const QByteArray Host = "127.0.0.1:" + QByteArray::number(Server.Port());
    QCOMPARE(Server.Requests.size(), 1);
    // The last header is the Base64 of "ana:s3".
    QCOMPARE(Server.Requests.at(0), "GET /dir/f%20x?q=1 HTTP/1.1\r\n"
                                    "Host: " + Host + "\r\n"
                                    "User-Agent: Quindral/" QUINDRAL_VERSION "\r\n"
                                    "Accept: */*\r\n"
                                    "Accept-Encoding: identity\r\n"
                                    "Cache-Control: no-cache\r\n"
                                    "Connection: close\r\n"
                                    "Authorization: Basic YW5hOnMz\r\n"
                                    "\r\n");
    // The log shows the same request with the credentials masked. The warning about the
    // unencrypted password comes first, before any request line.
    QCOMPARE(Out.Log, (QStringList{"! A senha segue sem cifra (http), como foi pedido no endereço",
                                   "> GET /dir/f%20x?q=1 HTTP/1.1",
                                   "> Host: " + QString::fromLatin1(Host),
                                   "> User-Agent: Quindral/" QUINDRAL_VERSION,
                                   "> Accept: */*",
                                   "> Accept-Encoding: identity",
                                   "> Cache-Control: no-cache",
                                   "> Connection: close",
                                   "> Authorization: ***",
                                   "< HTTP/1.1 200 OK",
                                   "< Content-Length: 3",
                                   "< Server: t"}));
}

void TstHttpSession::redirects_data()
{
    QTest::addColumn<int>("hops"); // /r1 -> /r2 -> ... -> /r<hops> -> /f
    QTest::addColumn<QByteArray>("last"); // where /r<hops> sends
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("five") << 5 << QByteArray("/f") << QString() << qint64(4);
    // /r1 to /r6 each redirect. Five are followed, which brings the session to /r6, and the one
    // from there to /f is the sixth and is refused. The error names the target, not the page that
    // sent it.
    QTest::newRow("six") << 6 << QByteArray("/f") << QString("Demasiados redirecionamentos (mais de 5): http://127.0.0.1:PORT/f")
                         << qint64(0);
    // /r1 to /r2 to /r3 and back to /r2: the loop is caught when an address comes round again,
    // well before the limit of five.
    QTest::newRow("loop") << 3 << QByteArray("/r2") << QString("Ciclo de redirecionamentos: http://127.0.0.1:PORT/r2")
                          << qint64(0);
    QTest::newRow("to-ftp") << 1 << QByteArray("ftp://127.0.0.1/f")
                            << QString("Redirecionamento para um endereço que não é http(s): ftp://127.0.0.1/f") << qint64(0);
}

void TstHttpSession::redirects()
{
    QFETCH(int, hops);
    QFETCH(QByteArray, last);
    QFETCH(QString, error);
    QFETCH(qint64, bytes);
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    // One status per hop, read at i - 1, so a row with more than six hops needs more entries here.
    const int Statuses[] = {301, 302, 303, 307, 308, 302};
    for (int i = 1; i <= hops; ++i) {
        const QByteArray Next = i < hops ? "/r" + QByteArray::number(i + 1) : last;
        // Absolute and relative locations alternate.
        const QByteArray Location = i % 2 ? Server.UrlFor(QString::fromLatin1(Next)).toLatin1() : Next;
        // An ftp target goes out untouched, because UrlFor would turn it into an address on this
        // server.
        Server.SetRoute("/r" + QByteArray::number(i), Redirect(Statuses[i - 1], Next.startsWith("ftp:") ? Next : Location));
    }
    Server.SetRoute("/f", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
    const TOutcome Out = RunSession(Local(Server, QStringLiteral("/r1")));
    // The port is only known once the server listens, so the rows write PORT and it is filled in
    // here. The texts hold absolute addresses even where the Location was relative, as on the
    // sixth hop.
    QCOMPARE(Out.Failure.Text, QString(error).replace(QStringLiteral("PORT"), QString::number(Server.Port())));
    QCOMPARE(Out.Bytes, bytes);
    // One log line for each redirection followed. A refused one is not logged as such: "six" gives
    // min(6, 5) = 5, "loop" gives 3 - 1 = 2 and "to-ftp" gives 1 - 1 = 0.
    QCOMPARE(Out.Log.filter(QStringLiteral("! Redirecionado")).size(), qMin(hops, 5) - (error.startsWith("Ciclo") ? 1 : 0)
                                                                          - (error.startsWith("Redirecionamento") ? 1 : 0));
}

// Credentials go only to the host that was typed, and over plain http only
// when the address carried a password.
void TstHttpSession::credentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QByteArray>("typedAuthorization");
    // The Base64 of "u:p".
    QTest::newRow("user-and-password") << QString("u") << QString("p") << QByteArray("Authorization: Basic dTpw\r\n");
    QTest::newRow("user-only-over-http") << QString("u") << QString() << QByteArray();
    QTest::newRow("none") << QString() << QString() << QByteArray();
}

void TstHttpSession::credentials()
{
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QByteArray, typedAuthorization);
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    // The same server under another name is another host.
    Server.SetRoute("/a", Redirect(302, "http://localhost:" + QByteArray::number(Server.Port()) + "/b"));
    Server.SetRoute("/b", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const TOutcome Out = RunSession(Local(Server, QStringLiteral("/a"), user, pass));
    QCOMPARE(Out.Failure.Text, QString());
    QCOMPARE(Out.Bytes, 2);
    QCOMPARE(Server.RequestFor("/a").contains("Authorization:"), !typedAuthorization.isEmpty());
    if (!typedAuthorization.isEmpty())
        QVERIFY(Server.RequestFor("/a").contains(typedAuthorization));
    // Shows that the second host was really asked. Without it, the next check would also pass on a
    // request that never came.
    QVERIFY(!Server.RequestFor("/b").isEmpty());
    QVERIFY(!Server.RequestFor("/b").contains("Authorization"));
}

// The head never reaches its blank line, so the session must stop on the amount received. The text
// differs from that of the deadline, which tells the two limits apart.
void TstHttpSession::endlessHead()
{
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    Server.SetEndless("HTTP/1.1 200 OK\r\n", "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
    const TOutcome Out = RunSession(Local(Server, QStringLiteral("/f")));
    QCOMPARE(Out.Failure.Text, QStringLiteral("Cabeçalho da resposta demasiado longo"));
    QCOMPARE(Out.Bytes, 0);
}

void TstHttpSession::trickledHeadMissesDeadline()
{
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    Server.SetTrickle("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Slow: " + QByteArray(200, 's') + "\r\n\r\nok", 20);
    // The deadline covers the head as a whole: bytes keep coming, and that must not push it back.
    // The 1000 ms passed here appear as "1 s" in the text.
    const TOutcome Out = RunSession(Local(Server, QStringLiteral("/f")), 1000);
    QCOMPARE(Out.Failure.Text, QStringLiteral("Tempo esgotado à espera do cabeçalho da resposta (1 s)"));
    QCOMPARE(Out.Failure.Kind, TFailureKind::Network);
}

// A chunked body cut anywhere in its framing, and next to every edge of
// its data, the two pieces 20 ms apart: a cut right after a chunk's data
// leaves the client with a chunk taken whole and nothing more yet, before
// the framing that follows arrives.
void TstHttpSession::chunkedInPieces_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<qsizetype>("cut");
    // 5000 + 7 + 10000 gives the 15007 bytes the test expects. The extensions include none, a
    // quoted value and a bare name.
    const TChunked Response = Chunked({{5000, {}}, {7, ";name=\"v\""}, {10000, ";flag"}});
    // One row per cut. The offset in the name keeps rows apart where the bytes around two cuts
    // look alike.
    for (qsizetype Cut : FramingCuts(Response))
        QTest::addRow("%lld %s", qlonglong(Cut), AroundCut(Response.Raw, Cut).constData()) << Response.Raw << Cut;
}

void TstHttpSession::chunkedInPieces()
{
    QFETCH(QByteArray, raw);
    QFETCH(qsizetype, cut);
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    Server.SetPieces(raw, {cut}, 20);
    // A bound of 5 s instead of 20, since there are many rows and a stalled session would hold
    // each one for the full wait.
    const TOutcome Out = RunSessions(Local(Server, QStringLiteral("/f")), 1, 5000).front();
    QCOMPARE(Out.Failure.Text, QString());
    QCOMPARE(Out.Bytes, 15007);
    QCOMPARE(Out.States.constLast(), QStringLiteral("done"));
}

// Large chunked bodies from a server that writes each chunk's data apart
// from its framing, as fast as a timer of 1 ms lets it, then closes: the
// client often takes a chunk's data to its last byte before the framing
// after it is there. Many chunks of one size over one and two connections,
// and chunks growing from 1 B to 1 MiB.
void TstHttpSession::chunkedDataApart_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QList<qsizetype>>("cuts");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<qint64>("bytes");
    // 300 x 65536 = 19660800 bytes. The end is bare here, with no extension or trailer.
    const TChunked Many = Chunked(QList<QPair<int, QByteArray>>(300, {65536, {}}), "0\r\n\r\n");
    QTest::newRow("300 x 64 KiB") << Many.Raw << DataEdges(Many) << 1 << qint64(19660800);
    QTest::newRow("300 x 64 KiB, two connections") << Many.Raw << DataEdges(Many) << 2 << qint64(19660800);
    // The sizes sit on and around 4096 and 65536, where buffer limits are likely to fall, and add
    // up to 2553946. Changing a chunk means changing the sum in the row.
    const TChunked Growing = Chunked({{1, ";a=1"}, {2, {}}, {7, ";b"}, {60, {}}, {500, ";c=\"x y\""}, {4095, {}},
                                      {4097, ";d"}, {65535, {}}, {65536, ";e=2"}, {65537, {}}, {300000, ";f"},
                                      {1000000, {}}, {1048576, ";g=3"}});
    QTest::newRow("13 chunks of 1 B to 1 MiB") << Growing.Raw << DataEdges(Growing) << 1 << qint64(2553946);
}

void TstHttpSession::chunkedDataApart()
{
    QFETCH(QByteArray, raw);
    QFETCH(QList<qsizetype>, cuts);
    QFETCH(int, sessions);
    QFETCH(qint64, bytes);
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    Server.SetPieces(raw, cuts, 1);
    // The byte count holds for each session, not for all together: with two connections both must
    // receive the whole body.
    for (const TOutcome &Out : RunSessions(Local(Server, QStringLiteral("/f")), sessions, 10000)) {
        QCOMPARE(Out.Failure.Text, QString());
        QCOMPARE(Out.Bytes, bytes);
    }
}

// A file nginx sends chunked, in its own chunk sizes and at its own pace.
void TstHttpSession::chunkedFromNginx_data()
{
    QTest::addColumn<int>("sessions");
    QTest::newRow("one connection") << 1;
    QTest::newRow("two connections") << 2;
}

void TstHttpSession::chunkedFromNginx()
{
    QFETCH(int, sessions);
    RealHttpServer Server;
    Server.setFileSize(3000000);
    Server.setChunked(true);
    // QFAIL returns from the test, so nothing below runs against a server that did not start.
    if (!Server.start())
        QFAIL(qPrintable(Server.errorString()));
    THttpAddress A;
    A.Host = QStringLiteral("127.0.0.1");
    A.Port = QString::number(Server.port());
    A.Path = QStringLiteral("/file.bin");
    for (const TOutcome &Out : RunSessions(A, sessions, 10000)) {
        QCOMPARE(Out.Failure.Text, QString());
        QCOMPARE(Out.Bytes, 3000000);
        // Makes sure nginx did chunk the file. With a Content-Length the byte count would be right
        // too, and the test would prove nothing about chunks.
        QVERIFY2(Out.Log.contains(QStringLiteral("< Transfer-Encoding: chunked")), qPrintable(Out.Log.join(u'\n')));
    }
}

void TstHttpSession::refusedConnect()
{
    quint16 Port = 0;
    {
        // Listens only to obtain a port number. The inner scope destroys the server before the
        // session starts, so nobody is listening on that port when it connects.
        TScriptedHttpServer Closed;
        QVERIFY(Closed.Listen());
        Port = Closed.Port();
    }
    THttpAddress A;
    A.Host = QStringLiteral("127.0.0.1");
    A.Port = QString::number(Port);
    const TOutcome Out = RunSession(A);
    QCOMPARE(Out.Failure.Text, QStringLiteral("Não foi possível ligar a 127.0.0.1 - Connection refused (#10061)"));
    QVERIFY(!Out.Connected);
}

// Abort ends a session waiting for its head: the state says failed, the
// connection goes, and OnDone never comes.
void TstHttpSession::abortIsSilent()
{
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    Server.SetResponse("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 0);
    // Driven by hand instead of through RunSessions, which waits for the very OnDone that must not
    // come.
    THttpSession Session;
    Session.Address = Local(Server, QStringLiteral("/f"));
    QStringList States;
    int Done = 0;
    Session.OnStateChanged = [&](THttpState State) { States << HttpStateName(State); };
    Session.OnDone = [&](const TFailure &) { ++Done; };
    QVERIFY(Session.Start());
    // Waits until the request has reached the server, so that Abort strikes while the session
    // waits for the head and not while it is still connecting.
    QTRY_COMPARE_WITH_TIMEOUT(Server.Requests.size(), 1, 5000);
    Session.Abort();
    Session.Abort(); // once ended, again is nothing
    QCOMPARE(Session.State(), THttpState::Failed);
    // A single "failed" also shows that the second Abort reported nothing.
    QCOMPARE(States, (QStringList{"connecting", "request", "failed"}));
    QTRY_COMPARE_WITH_TIMEOUT(Server.Disconnects, 1, 5000);
    // Runs the event loop a little longer, so an OnDone that was merely queued would arrive before
    // the count is checked.
    QTest::qWait(50);
    QCOMPARE(Done, 0);
}

// https over nginx with a certificate of a CA made here: exact bytes, the
// handshake on the log, the tls state between connecting and request.
void TstHttpSession::httpsFromNginx_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("ipv4") << false;
    QTest::newRow("ipv6") << true;
}

void TstHttpSession::httpsFromNginx()
{
    QFETCH(bool, ipv6);
    const std::shared_ptr<TTlsContext> Tls = trustingTestCa();
    QVERIFY(Tls);
    RealHttpServer Server;
    Server.setFileSize(3000000);
    Server.setIPv6(ipv6);
    Server.setTls(m_ca.certFile(TestCa::Cert::Good), m_ca.keyFile(TestCa::Cert::Good));
    if (!Server.start())
        QFAIL(qPrintable(Server.errorString()));
    // The IPv6 address is given bare, without the brackets a URL would need.
    const THttpAddress A = Secure(ipv6 ? QStringLiteral("::1") : QStringLiteral("localhost"), Server.port(),
                                  QStringLiteral("/file.bin"));
    const TOutcome Out = RunSession(A, THttpSession::DefaultTimeoutMs, Tls);
    QCOMPARE(Out.Failure.Text, QString());
    QCOMPARE(Out.Bytes, 3000000);
    QCOMPARE(Out.States, (QStringList{"connecting", "tls", "request", "downloading", "done"}));
    // The handshake line must come before any request line. Only the start is compared, as the
    // minor version depends on what both ends agree on.
    QVERIFY2(Out.Log.first().startsWith(QLatin1String("! TLSv1.")), qPrintable(Out.Log.join(u'\n')));
    QVERIFY(Out.Log.contains(QStringLiteral("< HTTP/1.1 200 OK")));
}

void TstHttpSession::httpsToHttpRefused()
{
    const std::shared_ptr<TTlsContext> Tls = trustingTestCa();
    QVERIFY(Tls);
    TScriptedHttpServer Plain;
    QVERIFY(Plain.Listen());
    // A working route, so a session that did follow the redirection would succeed and leave a
    // request behind, which the checks below would catch.
    Plain.SetRoute("/f", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    RealHttpServer Server;
    Server.setTls(m_ca.certFile(TestCa::Cert::Good), m_ca.keyFile(TestCa::Cert::Good));
    Server.setServerDirectives(QStringLiteral("        location = /moved { return 302 %1; }\n").arg(Plain.UrlFor(QStringLiteral("/f"))));
    if (!Server.start())
        QFAIL(qPrintable(Server.errorString()));
    THttpAddress A = Secure(QStringLiteral("127.0.0.1"), Server.port(), QStringLiteral("/moved"));
    A.User = QStringLiteral("u");
    A.Pass = QStringLiteral("p");
    const TOutcome Out = RunSession(A, THttpSession::DefaultTimeoutMs, Tls);
    QCOMPARE(Out.Failure.Text, QStringLiteral("Redirecionamento de https para http recusado: ") + Plain.UrlFor(QStringLiteral("/f")));
    QVERIFY(Plain.Requests.isEmpty());
    QVERIFY(Out.Log.contains(QStringLiteral("> Authorization: ***"))); // to the typed host, over https
}

void TstHttpSession::httpsCertificateRefused()
{
    const std::shared_ptr<TTlsContext> Tls = trustingTestCa();
    QVERIFY(Tls);
    RealHttpServer Server;
    Server.setTls(m_ca.certFile(TestCa::Cert::Expired), m_ca.keyFile(TestCa::Cert::Expired));
    if (!Server.start())
        QFAIL(qPrintable(Server.errorString()));
    const TOutcome Out = RunSession(Secure(QStringLiteral("127.0.0.1"), Server.port(), QStringLiteral("/file.bin")),
                                    THttpSession::DefaultTimeoutMs, Tls);
    // A refused certificate has a kind of its own, apart from the Network and Reply failures of
    // the other tests.
    QCOMPARE(Out.Failure.Kind, TFailureKind::Tls);
    QCOMPARE(Out.Failure.Text, QStringLiteral("O certificado de 127.0.0.1 não foi verificado: expirado (certificate has expired); assunto: CN=localhost"));
    QVERIFY(Out.Log.filter(QStringLiteral("> GET")).isEmpty()); // nothing was sent
    // The server did accept the connection, yet OnConnected must stay silent when the certificate
    // is refused.
    QVERIFY(!Out.Connected);
}

// The guiless main still creates a QCoreApplication, which the event loops, timers and sockets
// here need, and it runs without a display.
QTEST_GUILESS_MAIN(TstHttpSession)
#include "tst_httpsession.moc"
