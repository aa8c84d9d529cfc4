// Drives the control-connection receive path of one FTP client with arbitrary
// server bytes, cut into arbitrary data events, while the client walks the
// program's own request chain (greeting, USER, PASS, CWD, TYPE, a few single
// commands, QUIT) from its completion handler. What must hold whatever the
// server sends:
// - the receive buffer stays within its 4095 bytes, zero byte after them;
// - the response log stays bounded;
// - every accepted request completes at most once, and after the server has
//   closed the connection every accepted request has completed exactly once;
// - the completion names the request that was started;
// - nothing escapes a socket event.
//
// The control socket carries one end of a socketpair, so sending commands,
// closing and the close event are the real ones; only the bytes of each data
// event come from the input, through ReceiveControlBytes.
//
// Input layout: byte 0 flags (1: CR LF only, 2: no directory, 4: no password,
// 8: the server resets instead of closing, 16: no OnError), byte 1 the choice of single commands, then
// events: a length byte (255: as much as the buffer takes) and that many bytes.
#include "ftp/ftpclient.h"
#include "platform/wsocket.h"

#include <QCoreApplication>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// FUZZ_REPLY_TRACE=1 prints every completion, to see what an input drives.
const bool Trace = std::getenv("FUZZ_REPLY_TRACE") != nullptr;

[[noreturn]] void Fail(const char *What)
{
    std::fprintf(stderr, "reply path invariant broken: %s\n", What);
    std::abort();
}

void Require(bool Condition, const char *What)
{
    if (!Condition)
        Fail(What);
}

class TFuzzFtpClient : public TFtpClient
{
public:
    TFuzzFtpClient(const uint8_t *Data, size_t Size)
        : Data(Data), Size(Size)
    {
        const uint8_t Flags = Size > 0 ? Data[0] : 0;
        Commands = Size > 1 ? Data[1] : 0;
        Pos = 2;
        if (Flags & 1)
            Options.reset(ftpAcceptLF);
        HostDirName = (Flags & 2) ? QString() : QStringLiteral("pub/x");
        HostFileName = QStringLiteral("file.bin");
        UserName = QStringLiteral("anonymous");
        PassWord = (Flags & 4) ? QString() : QStringLiteral("quindral@example.com");
        CloseError = (Flags & 8) ? 10054 : 0;
        // Without OnError, as the program runs it, a refused starter raises
        // out of the completion handler and the engine abandons the connection.
        if (!(Flags & 16))
            OnError = [this](TCustomFtpCli *, QString &) { ++Errors; };
        OnRequestDone = [this](TCustomFtpCli *, TFtpRequest RqType, uint16_t ErrCode) { Done(RqType, ErrCode); };
    }

    // The state a successful lookup and connect leave, on a connected socket.
    void ConnectTo(int Handle)
    {
        ControlSocket->Dup(Handle);
        FRequestType = ftpOpenAsync;
        DoneReported = false;
        ReceiveCount = 0;
        ReceiveBuffer[0] = 0;
        FRequestResult = 0;
        SetFtpState(fstAwaitingGreeting);
        FIsConnected = true;
        Outstanding = true;
        Expected = ftpOpenAsync;
    }

    bool HasInput() const { return Pos < Size; }

    // One data event of the control socket, guarded as the socket guards its
    // handlers: an escaping exception aborts the socket.
    void DataEvent()
    {
        const size_t Before = Pos;
        const int32_t CountBefore = ReceiveCount;
        try {
            ControlSocketDataAvailable(ControlSocket, 0);
        } catch (...) {
            ControlSocket->Abort();
        }
        CheckBuffer();
        // An event that neither read nor took a line out would repeat forever.
        Stalled = Pos == Before && ReceiveCount == CountBefore ? Stalled + 1 : 0;
    }

    void CheckBuffer() const
    {
        Require(ReceiveCount >= 0 && ReceiveCount <= 4095, "ReceiveCount out of 0..4095");
        Require(ReceiveBuffer[ReceiveCount] == 0, "no zero byte after the held bytes");
        Require(FResponseLog.size() <= 65536 + 4096 + 2, "ResponseLog grows without bound");
        Require(FFtpState <= fstPassiveReply && FFtpState != 6, "FtpState outside its values");
    }

    bool SocketOpen() const { return ControlSocket->State() != wsClosed; }

    void ServerCloses()
    {
        if (!SocketOpen())
            return;
        // The socket is gone by the time its close event runs, as after a
        // real end of stream; the event runs once, with the chosen error.
        ControlSocket->OnSessionClosed = nullptr;
        ControlSocket->Close();
        ControlSocketSessionClosed(ControlSocket, CloseError);
    }

    int Stalled = 0;
    bool Outstanding = false;

protected:
    int ReceiveControlBytes(char *Buffer, int32_t Room) override
    {
        if (Pos >= Size)
            return 0;
        const uint8_t Want = Data[Pos++];
        size_t Len = Want == 255 ? size_t(Room) : size_t(Want);
        Len = std::min({Len, size_t(Room), Size - Pos});
        std::memcpy(Buffer, Data + Pos, Len);
        Pos += Len;
        return int(Len);
    }

private:
    using TStarter = void (TCustomFtpCli::*)();

    void Start(TStarter Starter, TFtpRequest RqType)
    {
        Require(!Outstanding, "a request starts while another is outstanding");
        const int ErrorsBefore = Errors;
        (this->*Starter)();
        if (Errors != ErrorsBefore)
            return; // refused: a usage error, never a completion
        Outstanding = true;
        Expected = RqType;
    }

    // The program's chain, then up to three single commands and QUIT.
    void Done(TFtpRequest RqType, uint16_t ErrCode)
    {
        if (Trace)
            std::fprintf(stderr, "done %d err %u status %d: %s\n", int(RqType), unsigned(ErrCode), FStatusCode,
                         qPrintable(FLastResponse));
        Require(Outstanding, "a completion without an outstanding request, or a second one");
        Require(RqType == Expected, "the completion names another request");
        Outstanding = false;
        if (ErrCode != 0) {
            if (RqType != ftpOpenAsync && RqType != ftpQuitAsync)
                Start(&TCustomFtpCli::QuitAsync, ftpQuitAsync);
            return;
        }
        switch (RqType) {
        case ftpOpenAsync:
            Start(&TCustomFtpCli::UserAsync, ftpUserAsync);
            return;
        case ftpUserAsync:
            if (FStatusCode == 331) {
                Start(&TCustomFtpCli::PassAsync, ftpPassAsync);
                return;
            }
            [[fallthrough]];
        case ftpPassAsync:
            if (!HostDirName.isEmpty())
                Start(&TCustomFtpCli::CwdAsync, ftpCwdAsync);
            else
                Start(&TCustomFtpCli::TypeSetAsync, ftpTypeSetAsync);
            return;
        case ftpCwdAsync:
            Start(&TCustomFtpCli::TypeSetAsync, ftpTypeSetAsync);
            return;
        case ftpQuitAsync:
            return;
        default:
            NextSingleCommand();
            return;
        }
    }

    void NextSingleCommand()
    {
        if (SingleCommands == 3) {
            Start(&TCustomFtpCli::QuitAsync, ftpQuitAsync);
            return;
        }
        const int Choice = (Commands >> (2 * SingleCommands++)) & 3;
        switch (Choice) {
        case 0: Start(&TCustomFtpCli::PwdAsync, ftpPwdAsync); break;
        case 1: Start(&TCustomFtpCli::FeatAsync, ftpFeatAsync); break;
        case 2: Start(&TCustomFtpCli::SizeAsync, ftpSizeAsync); break;
        default: Start(&TCustomFtpCli::MdtmAsync, ftpMdtmAsync); break;
        }
    }

    const uint8_t *Data;
    size_t Size;
    size_t Pos = 0;
    uint8_t Commands = 0;
    int SingleCommands = 0;
    uint16_t CloseError = 0;
    int Errors = 0;
    TFtpRequest Expected = ftpNone;
};

void DeliverCompletions()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication App(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    int Pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0)
        Fail("no socketpair");
    {
        TFuzzFtpClient Client(Data, Size);
        Client.ConnectTo(Pair[0]);
        while (Client.HasInput() && Client.SocketOpen()) {
            Client.DataEvent();
            DeliverCompletions();
            Client.CheckBuffer();
            Require(Client.Stalled < 8, "the receive path stalls with bytes held");
        }
        // The server goes away; whatever was accepted must now have ended.
        Client.ServerCloses();
        for (int i = 0; i < 16; ++i)
            DeliverCompletions();
        Require(!Client.Outstanding, "a request never completes after the connection closed");
    }
    close(Pair[1]);
    return 0;
}
