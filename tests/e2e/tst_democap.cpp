// The local demo's FTP server (scripts/demo-ftpd, as scripts/run starts it)
// against what it promises: each data connection capped at KIB_PER_SECOND,
// every whole second of a download within 2% of the cap, an upload taken at
// the same cap, and the uploads' files deleted while the served one stays. One passive
// download by hand, its bytes timed by the kernel as they arrive
// (SO_TIMESTAMPNS), so that this process's own scheduling moves no byte from
// one second into the next: what is left is the server's pacing alone.

#include "realftpserver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

const int ReplyTimeoutMs = 5000;

// The control connection: one command at a time, its final reply line.
class ControlConnection
{
public:
    // The final line of the reply to `Line`, empty when none came in time.
    QByteArray Command(const QByteArray &Line)
    {
        m_socket.write(Line + "\r\n");
        return Reply();
    }

    // The next final reply, without sending anything.
    QByteArray Next() { return Reply(); }

    // Connects and logs in as the demo's anonymous user, binary type: empty
    // when done, else the step that failed and the reply it got.
    QString LogIn(quint16 Port)
    {
        if (!Open(Port))
            return QStringLiteral("no connection or no 220 greeting");
        const std::pair<QByteArray, QByteArray> Steps[] = {
            {"USER anonymous", "331"}, {"PASS guest@", "230"}, {"TYPE I", "200"}};
        for (const auto &[Line, Expected] : Steps) {
            const QByteArray Got = Command(Line);
            if (!Got.startsWith(Expected))
                return QStringLiteral("%1: %2").arg(QString::fromLatin1(Line), QString::fromLatin1(Got));
        }
        return QString();
    }

private:
    bool Open(quint16 Port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, Port);
        return m_socket.waitForConnected(ReplyTimeoutMs) && Reply().startsWith("220");
    }

    QByteArray Reply()
    {
        static const QRegularExpression Final(QStringLiteral("^\\d\\d\\d "));
        while (m_socket.canReadLine() || m_socket.waitForReadyRead(ReplyTimeoutMs)) {
            while (m_socket.canReadLine()) {
                const QByteArray Text = m_socket.readLine().trimmed();
                if (Final.match(QString::fromLatin1(Text)).hasMatch())
                    return Text;
            }
        }
        return QByteArray();
    }

    QTcpSocket m_socket;
};

// The data connection's port from "227 Entering passive mode (h1,h2,h3,h4,p1,p2)".
quint16 PassivePort(const QByteArray &Reply)
{
    static const QRegularExpression Fields(QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)"));
    const QRegularExpressionMatch M = Fields.match(QString::fromLatin1(Reply));
    return M.hasMatch() ? quint16(M.captured(5).toUInt() * 256 + M.captured(6).toUInt()) : 0;
}

// A socket connected to 127.0.0.1:Port whose reads carry the kernel's
// arrival time; -1 when it cannot be had.
int TimestampedConnection(quint16 Port)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int On = 1;
    sockaddr_in Peer{};
    Peer.sin_family = AF_INET;
    Peer.sin_port = htons(Port);
    Peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (Fd < 0 || ::setsockopt(Fd, SOL_SOCKET, SO_TIMESTAMPNS, &On, sizeof On) != 0
        || ::connect(Fd, reinterpret_cast<const sockaddr *>(&Peer), sizeof Peer) != 0) {
        if (Fd >= 0)
            ::close(Fd);
        return -1;
    }
    return Fd;
}

// One read: its byte count (0 at the end, -1 on an error) and the kernel's
// arrival time of its last byte in nanoseconds (-1 when the kernel gave none).
std::pair<qint64, qint64> TimedRead(int Fd)
{
    // Small reads: a read's bytes are all counted at its last one's time.
    char Buffer[4096];
    alignas(cmsghdr) char Ancillary[CMSG_SPACE(sizeof(timespec))];
    iovec Io{Buffer, sizeof Buffer};
    msghdr Message{};
    Message.msg_iov = &Io;
    Message.msg_iovlen = 1;
    Message.msg_control = Ancillary;
    Message.msg_controllen = sizeof Ancillary;
    const ssize_t Count = ::recvmsg(Fd, &Message, 0);
    qint64 Nanoseconds = -1;
    for (cmsghdr *C = CMSG_FIRSTHDR(&Message); Count > 0 && C != nullptr; C = CMSG_NXTHDR(&Message, C)) {
        if (C->cmsg_level == SOL_SOCKET && C->cmsg_type == SCM_TIMESTAMPNS) {
            timespec At;
            std::memcpy(&At, CMSG_DATA(C), sizeof At);
            Nanoseconds = qint64(At.tv_sec) * 1000000000 + At.tv_nsec;
        }
    }
    return {qint64(Count), Nanoseconds};
}

// The bytes of each whole second from the first byte on, seconds 0 to
// Seconds - 1; an error text instead when the download does not get there.
struct TDownloadSeconds
{
    QList<qint64> Bytes;
    QString Error;
};

TDownloadSeconds ReadSeconds(int Fd, int Seconds)
{
    TDownloadSeconds Result;
    Result.Bytes.fill(0, Seconds);
    const QDeadlineTimer Deadline((Seconds + 3) * 1000);
    qint64 First = -1;
    while (!Deadline.hasExpired()) {
        pollfd Wait{Fd, POLLIN, 0};
        if (::poll(&Wait, 1, 1000) <= 0)
            continue;
        const auto [Count, At] = TimedRead(Fd);
        if (Count <= 0 || At < 0) {
            Result.Error = Count <= 0 ? QStringLiteral("the download ended early") : QStringLiteral("no arrival time");
            return Result;
        }
        if (First < 0)
            First = At;
        const qint64 Second = (At - First) / 1000000000;
        if (Second >= Seconds)
            return Result;
        Result.Bytes[Second] += Count;
    }
    Result.Error = QStringLiteral("the download took too long");
    return Result;
}

QString Listed(const QList<qint64> &Bytes)
{
    QStringList Texts;
    for (qint64 B : Bytes)
        Texts << QString::number(B);
    return Texts.join(QLatin1String(", "));
}

} // namespace

class TstDemoCap : public QObject
{
    Q_OBJECT

private slots:
    void wholeSecondsHoldTheCap_data()
    {
        QTest::addColumn<int>("kib");
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::newRow("1024 KiB/s") << 1024 << qint64(1048576);
        QTest::newRow("4096 KiB/s, the demo's own") << 4096 << qint64(4194304);
    }

    void wholeSecondsHoldTheCap()
    {
        QFETCH(int, kib);
        QFETCH(qint64, bytesPerSecond);
        RealFtpServer Server(RealFtpServer::Kind::Demo);
        Server.setDemoRateKib(kib);
        Server.setFileSize(qint64(64) << 20); // more than the seconds read take
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));

        ControlConnection Control;
        const QString Refused = Control.LogIn(Server.port());
        QVERIFY2(Refused.isEmpty(), qPrintable(Refused));
        const int Fd = TimestampedConnection(PassivePort(Control.Command("PASV")));
        QVERIFY(Fd >= 0);
        // 125 or 150: the transfer starts.
        const QByteArray Opened = Control.Command("RETR " + Server.filePath().toLatin1());
        const bool Started = Opened.startsWith("125") || Opened.startsWith("150");
        const TDownloadSeconds Download = Started ? ReadSeconds(Fd, 4) : TDownloadSeconds{};
        ::close(Fd);
        QVERIFY2(Started, Opened.constData());
        QVERIFY2(Download.Error.isEmpty(), qPrintable(Download.Error));

        // The first second holds the start; every one after it is steady.
        for (int Second = 1; Second < Download.Bytes.size(); ++Second) {
            const qint64 Off = qAbs(Download.Bytes[Second] - bytesPerSecond);
            QVERIFY2(Off * 50 <= bytesPerSecond,
                     qPrintable(QStringLiteral("second %1 off by more than 2%: %2").arg(Second).arg(Listed(Download.Bytes))));
        }
    }

    // An upload sent as fast as the socket takes it is received at the cap:
    // what the server stored over the time from the first byte to its 226.
    // The upload's file may be deleted; the file served from the start may
    // be neither overwritten nor deleted.
    void uploadsAtTheCapAndCleanUp()
    {
        const qint64 BytesPerSecond = 1048576;
        RealFtpServer Server(RealFtpServer::Kind::Demo);
        Server.setDemoRateKib(1024);
        Server.setFileSize(1 << 20);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));

        ControlConnection Control;
        const QString Refused = Control.LogIn(Server.port());
        QVERIFY2(Refused.isEmpty(), qPrintable(Refused));
        const QByteArray Served = Server.filePath().toLatin1();
        QVERIFY(Control.Command("DELE " + Served).startsWith("550"));
        QVERIFY(Control.Command("STOR " + Served).startsWith("550"));

        const int Fd = TimestampedConnection(PassivePort(Control.Command("PASV")));
        QVERIFY(Fd >= 0);
        // A small send buffer: what is still queued at the close drains at
        // the cap, within the reply's time.
        const int SendBuffer = 65536;
        ::setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &SendBuffer, sizeof SendBuffer);
        const QByteArray Opened = Control.Command("STOR up.bin");
        QVERIFY2(Opened.startsWith("125") || Opened.startsWith("150"), Opened.constData());
        QElapsedTimer Clock;
        Clock.start();
        const QByteArray Block(65536, 'x');
        while (Clock.elapsed() < 2500) {
            if (::send(Fd, Block.constData(), size_t(Block.size()), MSG_NOSIGNAL) < 0)
                break;
        }
        ::close(Fd);
        const QByteArray Done = Control.Next(); // after the server has read everything, at its pace
        const qint64 Ms = Clock.elapsed();
        QVERIFY2(Done.startsWith("226"), Done.constData());
        const QByteArray Size = Control.Command("SIZE up.bin");
        QVERIFY2(Size.startsWith("213 "), Size.constData());
        const qint64 Bytes = Size.mid(4).toLongLong();
        const qint64 Expected = BytesPerSecond * Ms / 1000;
        QVERIFY2(qAbs(Bytes - Expected) * 20 <= Expected,
                 qPrintable(QStringLiteral("%1 bytes in %2 ms, not within 5% of the cap").arg(Bytes).arg(Ms)));

        QVERIFY(Control.Command("DELE up.bin").startsWith("250"));
        QVERIFY(Control.Command("SIZE up.bin").startsWith("550"));
        QVERIFY(Control.Command("SIZE " + Served).startsWith("213 1048576"));
    }
};

QTEST_MAIN(TstDemoCap)
#include "tst_democap.moc"
