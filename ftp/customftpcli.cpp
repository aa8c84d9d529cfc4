#include "ftp/customftpcli.h"

#include "platform/bufferedfilestream.h"
#include "ftp/messagewindow.h"
#include "platform/connectrace.h"
#include "platform/wsocket.h"

#include <QTimer>

TCustomFtpCli::TCustomFtpCli(QObject *Owner)
    : QObject(Owner)
{
    MessageWindow = std::make_unique<TMessageWindow>(
        [this](int Message, uintptr_t Param) { DeliverWindowMessage(Message, Param); });

    ControlSocket = new TWSocket(this);
    ControlSocket->OnDnsLookupDone = SocketEvent(&TCustomFtpCli::ControlSocketDnsLookupDone);
    ControlSocket->OnSessionConnected = SocketEvent(&TCustomFtpCli::ControlSocketSessionConnected);
    ControlSocket->OnDataAvailable = SocketEvent(&TCustomFtpCli::ControlSocketDataAvailable);
    ControlSocket->OnSessionClosed = SocketEvent(&TCustomFtpCli::ControlSocketSessionClosed);

    // Bound per transfer by the data path.
    DataSocket = new TWSocket(this);

    ControlRace = new TConnectRace(this);
    ControlRace->OnDone = [this](int Handle, uint16_t ErrCode, const QString &Address) {
        ControlRaceDone(Handle, ErrCode, Address);
    };
}

// Silent by contract: the owner may free a busy component at any time, and
// must hear nothing more from it, nor may the server see another command.
TCustomFtpCli::~TCustomFtpCli()
{
    Destroying = true;
    OnDisplay = nullptr;
    OnDisplayFile = nullptr;
    OnError = nullptr;
    OnCommand = nullptr;
    OnResponse = nullptr;
    OnSessionConnected = nullptr;
    OnSessionClosed = nullptr;
    OnStateChange = nullptr;
    OnRequestDone = nullptr;
    OnProgress = nullptr;
    OnReadyToTransmit = nullptr;
    OnBgException = nullptr;
    ControlRace->OnDone = nullptr;
    ControlRace->Cancel();
    for (TWSocket *Socket : {DataSocket, ControlSocket}) {
        Socket->OnDnsLookupDone = nullptr;
        Socket->OnSessionConnected = nullptr;
        Socket->OnSessionAvailable = nullptr;
        Socket->OnDataAvailable = nullptr;
        Socket->OnDataSent = nullptr;
        Socket->OnSessionClosed = nullptr;
    }

    // Queued completions go with the window. If the window is handing one to
    // us right now, it cannot be deleted under its own feet: cut it loose and
    // let the event loop delete it.
    if (MessageWindow && MessageWindow->IsDelivering()) {
        MessageWindow->Detach();
        MessageWindow.release()->deleteLater();
    }
    MessageWindow.reset();

    CloseLocalStream();
    delete BandwidthTimer;
    BandwidthTimer = nullptr;

    delete DataSocket;
    DataSocket = nullptr;
    delete ControlSocket;
    ControlSocket = nullptr;
}

// The member pointer dispatches virtually, so an override of a handler is
// the one the socket reaches.
std::function<void(TWSocket *, uint16_t)> TCustomFtpCli::SocketEvent(TSocketHandler Handler)
{
    return [this, Handler](TWSocket *Sender, uint16_t ErrCode) { (this->*Handler)(Sender, ErrCode); };
}

void TCustomFtpCli::SetPassive(bool Value)
{
    // A proxy (and a SOCKS server, once the sockets speak SOCKS) can only
    // relay connections the client opens.
    FPassive = FConnectionType == ftpDirect ? Value : true;
}

void TCustomFtpCli::SetConnectionType(TFtpConnectionType Value)
{
    if (FIsConnected) {
        ReportLocalError(QStringLiteral("FTP component connected"));
        return;
    }
    QString SocksLevel;
    switch (Value) {
    case ftpProxy:
        FPassive = true;
        break;
    case ftpSocks4:
        SocksLevel = QStringLiteral("4");
        break;
    case ftpSocks4A:
        SocksLevel = QStringLiteral("4A");
        break;
    case ftpSocks5:
        SocksLevel = QStringLiteral("5");
        break;
    default:
        Value = ftpDirect;
        break;
    }
    for (TWSocket *Socket : {ControlSocket, DataSocket}) {
        if (Value == ftpDirect)
            Socket->SocksAuthentication = false;
        if (!SocksLevel.isEmpty()) {
            Socket->SocksLevel = SocksLevel;
            Socket->SocksAuthentication = true;
        }
    }
    if (!SocksLevel.isEmpty())
        FPassive = true;
    FConnectionType = Value;
}

void TCustomFtpCli::SetDataPortRangeStart(uint32_t Value)
{
    if (Value > 65535) {
        ReportLocalError(QStringLiteral("DataPortRangeStart must be in the range 0..65535"));
        return;
    }
    FDataPortRangeStart = Value;
}

void TCustomFtpCli::SetDataPortRangeEnd(uint32_t Value)
{
    if (Value > 65535) {
        ReportLocalError(QStringLiteral("DataPortRangeEnd must be in the range 0..65535"));
        return;
    }
    FDataPortRangeEnd = Value;
}

// The share modes are kept as the Windows file-share values the local file is
// opened with.
TFtpShareMode TCustomFtpCli::ShareMode() const
{
    switch (FShareValue) {
    case 0:
        return ftpShareCompat;
    case 32:
        return ftpShareDenyWrite;
    case 48:
        return ftpShareDenyRead;
    case 64:
        return ftpShareDenyNone;
    default:
        return ftpShareExclusive;
    }
}

void TCustomFtpCli::SetShareMode(TFtpShareMode Value)
{
    switch (Value) {
    case ftpShareCompat:
        FShareValue = 0;
        break;
    case ftpShareDenyWrite:
        FShareValue = 32;
        break;
    case ftpShareDenyRead:
        FShareValue = 48;
        break;
    case ftpShareDenyNone:
        FShareValue = 64;
        break;
    default:
        FShareValue = 16;
        break;
    }
}

// The SOCKS settings live in the sockets, which only keep them: no socket
// speaks SOCKS, every connection goes straight to its address. Both sockets
// get every value and the control socket answers for them.
QString TCustomFtpCli::SocksServer() const
{
    return ControlSocket->SocksServer;
}

void TCustomFtpCli::SetSocksServer(const QString &Value)
{
    ControlSocket->SocksServer = Value;
    DataSocket->SocksServer = Value;
}

QString TCustomFtpCli::SocksPort() const
{
    return ControlSocket->SocksPort;
}

void TCustomFtpCli::SetSocksPort(const QString &Value)
{
    ControlSocket->SocksPort = Value;
    DataSocket->SocksPort = Value;
}

QString TCustomFtpCli::SocksUserCode() const
{
    return ControlSocket->SocksUsercode;
}

void TCustomFtpCli::SetSocksUserCode(const QString &Value)
{
    ControlSocket->SocksUsercode = Value;
    DataSocket->SocksUsercode = Value;
}

QString TCustomFtpCli::SocksPassword() const
{
    return ControlSocket->SocksPassword;
}

void TCustomFtpCli::SetSocksPassword(const QString &Value)
{
    ControlSocket->SocksPassword = Value;
    DataSocket->SocksPassword = Value;
}
