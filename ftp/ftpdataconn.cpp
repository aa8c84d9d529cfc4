#include "ftp/customftpcli.h"

#include "platform/socketerror.h"
#include "platform/tick.h"
#include "platform/wsocket.h"

#include <QStringList>

// The data connection: PASV or PORT, and the data socket's connect or accept.

namespace {

// A port field of a 227 reply: decimal digits only (blanks around them are
// tolerated), small enough to compute with.
bool readPortNumber(const QString &Field, int64_t &Value)
{
    const QString Digits = Field.trimmed();
    if (Digits.isEmpty() || Digits.size() > 9)
        return false;
    for (const QChar C : Digits) {
        if (C < QLatin1Char('0') || C > QLatin1Char('9'))
            return false;
    }
    Value = Digits.toLongLong();
    return true;
}

// The four address fields as a dotted address when each is a plain number of
// 0..255, so that "127,000,0,1" and "127.0.0.1" compare equal; empty otherwise.
QString normalisedAddress(const QString &Dotted)
{
    const QStringList Parts = Dotted.split(QLatin1Char('.'));
    if (Parts.size() != 4)
        return {};
    QStringList Numbers;
    for (const QString &Part : Parts) {
        int64_t Value = 0;
        if (!readPortNumber(Part, Value) || Value > 255)
            return {};
        Numbers.append(QString::number(Value));
    }
    return Numbers.join(QLatin1Char('.'));
}

} // namespace

bool TCustomFtpCli::ParsePassiveReply(const QString &Reply, QString &DataAddr, uint16_t &DataPort)
{
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the address fields are
    // taken as the server wrote them, the two port fields must be numbers.
    const qsizetype Open = Reply.indexOf(QLatin1Char('('));
    if (Open < 0)
        return false;
    const qsizetype Close = Reply.indexOf(QLatin1Char(')'), Open + 1);
    if (Close < 0)
        return false;
    const QStringList Fields = Reply.mid(Open + 1, Close - Open - 1).split(QLatin1Char(','));
    if (Fields.size() != 6)
        return false;
    int64_t P1 = 0;
    int64_t P2 = 0;
    if (!readPortNumber(Fields[4], P1) || !readPortNumber(Fields[5], P2))
        return false;
    DataAddr = Fields.mid(0, 4).join(QLatin1Char('.'));
    DataPort = uint16_t((P1 * 256 + P2) % 65536);
    return true;
}

QString TCustomFtpCli::PortCommandText(uint32_t LocalAddrNetworkOrder, uint16_t DataPort, bool PeerIsLoopback)
{
    const int High = DataPort / 256;
    const int Low = DataPort % 256;
    if (PeerIsLoopback)
        return QStringLiteral("PORT 127,0,0,1,%1,%2").arg(High).arg(Low);
    // The address is in network order: its first byte in memory is the first
    // number of the dotted form.
    const auto *A = reinterpret_cast<const unsigned char *>(&LocalAddrNetworkOrder);
    return QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
        .arg(A[0]).arg(A[1]).arg(A[2]).arg(A[3]).arg(High).arg(Low);
}

bool TCustomFtpCli::ParseExtendedPassiveReply(const QString &Reply, uint16_t &DataPort)
{
    const qsizetype Open = Reply.indexOf(QLatin1Char('('));
    if (Open < 0)
        return false;
    const qsizetype Close = Reply.indexOf(QLatin1Char(')'), Open + 1);
    if (Close < 0 || Close - Open < 6)
        return false;
    const QString Inside = Reply.mid(Open + 1, Close - Open - 1);
    const QChar D = Inside.at(0);
    if (D.unicode() < 33 || D.unicode() > 126 || Inside.at(1) != D || Inside.at(2) != D || !Inside.endsWith(D))
        return false;
    int64_t Value = 0;
    if (!readPortNumber(Inside.mid(3, Inside.size() - 4), Value) || Value < 1 || Value > 65535)
        return false;
    DataPort = uint16_t(Value);
    return true;
}

QString TCustomFtpCli::EprtCommandText(const QString &LocalAddr, uint16_t DataPort)
{
    // A zone ("%eth0") means something on this host only; the server gets the bare address.
    const QString Address = LocalAddr.section(QLatin1Char('%'), 0, 0);
    return QStringLiteral("EPRT |2|%1|%2|").arg(Address).arg(DataPort);
}

void TCustomFtpCli::PortAsync()
{
    DataSocket->Proto = QStringLiteral("tcp");
    // PASV and PORT describe IPv4 addresses only: over IPv6 the data
    // connection is set up with EPSV and EPRT, and the listener takes the
    // control connection's own address, the one the server can reach. A
    // connection bound to a source address listens there too, and through
    // its device: the server's connection comes in by the same way out.
    ExtendedDataConn = ControlSocket->IsIPv6();
    const bool BoundSource = !LocalAddr.isEmpty() && LocalAddr != QLatin1String("0.0.0.0");
    DataSocket->Addr = ExtendedDataConn ? ControlSocket->GetXAddr()
                       : BoundSource   ? LocalAddr
                                       : QStringLiteral("0.0.0.0");
    DataSocket->Interface = Interface;
    DataSocket->Port = QStringLiteral("0");
    DataSocket->OnSessionAvailable = nullptr;
    DataSocket->OnSessionClosed = nullptr;
    DataSocket->OnDataAvailable = nullptr;
    // A sequence stopped by a usage error can leave a listener behind; it
    // would make this set-up fail for a reason that has nothing to do with it.
    if (DataSocket->State() != wsClosed)
        DataSocket->Close();

    QString Command;
    if (FPassive) {
        // A 227 of an earlier transfer must never be mistaken for this one's.
        PassiveReply.clear();
        Command = ExtendedDataConn ? QStringLiteral("EPSV") : QStringLiteral("PASV");
    } else {
        if (PendingSteps[stepRetr] || PendingSteps[stepStor] || PendingSteps[stepList] || PendingSteps[stepMlsd]) {
            DataSocket->OnSessionAvailable = SocketEvent(&TCustomFtpCli::DataSocketGetSessionAvailable);
        }
        DataSocket->LingerOnOff = wsLingerOn;
        DataSocket->LingerTimeout = 10;

        if (FDataPortRangeStart == 0 && FDataPortRangeEnd == 0) {
            // A failure here leaves as the socket layer's exception: there is
            // no range to fall back on.
            DataSocket->Listen();
        } else if (!ListenInDataPortRange()) {
            return;
        }
        if (ExtendedDataConn) {
            Command = EprtCommandText(DataSocket->GetXAddr(), DataSocket->GetXPort().toUShort());
        } else {
            uint32_t Unused = 0;
            uint16_t ListenPort = 0;
            DataSocket->GetSockName(Unused, ListenPort);
            uint32_t ControlAddr = 0;
            uint16_t ControlPort = 0;
            ControlSocket->GetSockName(ControlAddr, ControlPort);
            Command = PortCommandText(ControlAddr, ListenPort,
                                      ControlSocket->GetPeerAddr() == QLatin1String("127.0.0.1"));
        }
    }

    FByteCount = 0;
    CurrentStep = stepDataConn;
    if (ExtendedDataConn)
        ExecCommand(ftpPortAsync, Command, {200, 229}, nullptr);
    else
        ExecCommand(ftpPortAsync, Command, {200, 227}, nullptr);
}

bool TCustomFtpCli::ListenInDataPortRange()
{
    const uint32_t Start = FDataPortRangeStart;
    const uint32_t End = FDataPortRangeEnd;
    if (Start > End) {
        ReportLocalError(QStringLiteral("DataPortRangeEnd must be greater than DataPortRangeStart"));
        return false;
    }
    if (NextDataPort < Start || NextDataPort > End)
        NextDataPort = Start;
    const auto following = [Start, End](uint32_t Port) { return Port + 1 > End ? Start : Port + 1; };

    uint32_t Candidate = NextDataPort;
    const uint32_t First = Candidate;
    for (;;) {
        // Port 0 of a range starting at 0 lets the system choose; PORT then
        // announces the port actually bound, read back by the caller.
        DataSocket->Port = QString::number(Candidate);
        try {
            DataSocket->Listen();
            NextDataPort = following(Candidate);
            return true;
        } catch (const std::exception &) {
            if (DataSocket->LastError() != WSAEADDRINUSE) {
                ReportLocalError(QStringLiteral("Data connection winsock bind failed - ")
                                 + SocketErrorText(DataSocket->LastError()));
                return false;
            }
        }
        Candidate = following(Candidate);
        if (Candidate == First) {
            ReportLocalError(QStringLiteral("All ports in DataPortRange are in use"));
            return false;
        }
    }
}

void TCustomFtpCli::PreparePassiveDataSocket(const QString &DataPort, const QString &DataAddr)
{
    DataSocket->Port = DataPort;
    DataSocket->Addr = DataAddr;
    DataSocket->LocalAddr = LocalAddr;
    DataSocket->Interface = Interface;
    DataSocket->OnSessionConnected = SocketEvent(&TCustomFtpCli::DataSocketGetSessionConnected);
    DataSocket->LingerOnOff = wsLingerOff;
    DataSocket->LingerTimeout = 0;
    DataSocket->ComponentOptions = wsoNoReceiveLoop;
}

bool TCustomFtpCli::ConnectPassiveDataSocket()
{
    if (ExtendedDataConn)
        return ConnectExtendedPassiveDataSocket();
    QString ReplyAddr;
    uint16_t DataPort = 0;
    if (PassiveReply.isEmpty() || !ParsePassiveReply(PassiveReply, ReplyAddr, DataPort)) {
        // Without a port of this transfer there is nothing safe to connect to.
        FailRequest(TFailureKind::Reply, 550,
                    PassiveReply.isEmpty()
                        ? QStringLiteral("550 No 227 reply to PASV: no passive data port to connect to")
                        : QStringLiteral("550 Unreadable 227 reply to PASV: ") + PassiveReply);
        return false;
    }

    // The data connection goes to the server we are talking to, whatever
    // address the 227 names: obeying it would let a server aim us at any host.
    const QString PeerAddr = ControlSocket->GetPeerAddr();
    const QString Named = normalisedAddress(ReplyAddr);
    if (Named != PeerAddr)
        DoDisplay(QStringLiteral("! PASV address %1 ignored, data connection to %2").arg(ReplyAddr, PeerAddr));

    return StartPassiveDataConnect(QString::number(DataPort), PeerAddr);
}

// EPSV names no address at all: the data connection goes to the server we
// are talking to, on the port of the 229 reply.
bool TCustomFtpCli::ConnectExtendedPassiveDataSocket()
{
    uint16_t DataPort = 0;
    if (PassiveReply.isEmpty() || !ParseExtendedPassiveReply(PassiveReply, DataPort)) {
        FailRequest(TFailureKind::Reply, 550,
                    PassiveReply.isEmpty()
                        ? QStringLiteral("550 No 229 reply to EPSV: no passive data port to connect to")
                        : QStringLiteral("550 Unreadable 229 reply to EPSV: ") + PassiveReply);
        return false;
    }
    return StartPassiveDataConnect(QString::number(DataPort), ControlSocket->GetPeerAddr());
}

// A connect that cannot even start fails the request at once; one that
// starts ends in DataSocketGetSessionConnected.
bool TCustomFtpCli::StartPassiveDataConnect(const QString &DataPort, const QString &DataAddr)
{
    PreparePassiveDataSocket(DataPort, DataAddr);
    try {
        DataSocket->Connect();
    } catch (const std::exception &E) {
        FailRequest(TFailureKind::Local, 550, QStringLiteral("550 ") + ExceptionDescription(E));
        return false;
    }
    return true;
}

void TCustomFtpCli::InstallTransferHandlers()
{
    if (UploadTransfer) {
        DataSocket->OnSessionClosed = SocketEvent(&TCustomFtpCli::DataSocketPutSessionClosed);
        DataSocket->OnDataAvailable = SocketEvent(&TCustomFtpCli::DataSocketPutDataAvailable);
        DataSocket->OnPayloadDone = SocketEvent(&TCustomFtpCli::DataSocketPutPayloadDone);
        DataSocket->OnPayloadAcked = SocketEvent(&TCustomFtpCli::DataSocketPutPayloadAcked);
        DataSocket->OnDataSent = nullptr;
        return;
    }
    DataSocket->OnPayloadDone = nullptr;
    DataSocket->OnPayloadAcked = nullptr;
    DataSocket->OnSessionClosed = SocketEvent(&TCustomFtpCli::DataSocketGetSessionClosed);
    DataSocket->OnDataAvailable = SocketEvent(&TCustomFtpCli::DataSocketGetDataAvailable);
    DataSocket->OnDataSent = nullptr;
}

void TCustomFtpCli::DataSocketGetSessionConnected(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    InstallTransferHandlers();
    TransferBeginTick = GetTickCount();
    if (ErrCode != 0) {
        // A connection that never came up has nothing to report as a close:
        // the local stream is closed here and the request fails with 550.
        DataSocket->OnSessionClosed = nullptr;
        FailRequest(TFailureKind::Network, 550,
                    QStringLiteral("Unable to establish data connection - ") + SocketErrorText(ErrCode));
        return;
    }
    if (DataProtected)
        StartDataTls();
    if (UploadTransfer) {
        if (!DataProtected)
            UploadDataReady(); // else once the secure layer is up
        return;
    }
    StartRateLimit();
}

void TCustomFtpCli::DataSocketGetSessionAvailable(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode); // the accept tells whether a connection is there
    const int Handle = DataSocket->Accept();
    // Only the server may deliver the file, as the passive side connects
    // only to it: anyone else who finds the port is turned away, and the
    // listener goes on waiting for the server.
    const QString From = TWSocket::HandlePeerAddr(Handle);
    const QString Server = ControlSocket->GetPeerAddr();
    if (From != Server) {
        TWSocket::RefuseHandle(Handle);
        DoDisplay(QStringLiteral("! Data connection from %1 refused: not the server's address %2").arg(From, Server));
        return;
    }
    // Closes the listener only: its OnSessionClosed is unset, so nothing fires.
    DataSocket->Close();
    InstallTransferHandlers();
    DataSocket->Dup(Handle);
    DataSocket->ComponentOptions = wsoNoReceiveLoop;
    // The client's side of TLS even here, where the server connected to us.
    TransferBeginTick = GetTickCount();
    if (DataProtected)
        StartDataTls();
    if (UploadTransfer) {
        if (!DataProtected)
            UploadDataReady(); // else once the secure layer is up
        return;
    }
    StartRateLimit();
}

int TCustomFtpCli::DataHandle() const
{
    return DataSocket ? DataSocket->HSocket() : -1;
}
