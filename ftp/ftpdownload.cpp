#include "ftp/customftpcli.h"

#include "platform/bufferedfilestream.h"
#include "ftp/ftpreplyfields.h"
#include "platform/socketerror.h"
#include "platform/tick.h"
#include "platform/wsocket.h"

#include <QTimer>

// The download: RETR, reading the data connection into the local stream, and
// the completion once both the final reply and the data close have come.

namespace {

constexpr int LocalStreamBufferSize = 65536;
constexpr int DataBlockSize = 4096;
// A discarded block costs the kernel no copy, so one is much larger: fewer
// wake-ups, system calls and progress calls per byte.
constexpr int DiscardBlockSize = 4 * 1024 * 1024;

// Calls Show with each line of a block, cut at CR and LF (CR LF is one end).
template <typename F>
void forEachLine(const char *Data, int Count, F Show)
{
    int LineStart = 0;
    for (int I = 0; I < Count; ++I) {
        if (Data[I] != '\r' && Data[I] != '\n')
            continue;
        Show(QString::fromLatin1(Data + LineStart, I - LineStart));
        if (Data[I] == '\r' && I + 1 < Count && Data[I + 1] == '\n')
            ++I;
        LineStart = I + 1;
    }
    if (LineStart < Count)
        Show(QString::fromLatin1(Data + LineStart, Count - LineStart));
}

} // namespace

void TCustomFtpCli::RetrAsync()
{
    if (!FIsConnected) {
        ReportLocalError(QStringLiteral("RETR: not connected"));
        return;
    }
    if (LocalFileName.isEmpty() && !DisplayFileFlag) {
        ReportLocalError(QStringLiteral("LocalFileName empty"));
        return;
    }
    if (!HighLevelActive)
        FRequestType = ftpGetAsync;

    FinalReplySeen = false;
    DataClosedSeen = false;
    DoneReported = false;
    FByteCount = 0;
    DataCloseError = 0;
    LocalWriteError.clear();
    DiscardReceived = false;
    UploadTransfer = false;
    UploadCounting = false;
    DataSocket->OnSessionAvailable = SocketEvent(&TCustomFtpCli::DataSocketGetSessionAvailable);

    if (!DisplayFileFlag && !OpenLocalStream())
        return;
    // Only the file display (OnDisplayFile) ever reads a block besides the
    // stream, and it comes only with DisplayFileFlag, when there is no stream.
    DiscardReceived = !DisplayFileFlag && LocalStream && LocalStream->IsNullDevice();
    if (FPassive && !ConnectPassiveDataSocket())
        return;

    SetFtpState(fstAwaitingReply);
    NextHandler = &TCustomFtpCli::Next1GetAsync;
    // RETR bypasses ExecCommand: its replies are judged by Next1GetAsync and
    // Next2GetAsync alone.
    SendCommand(HostFileName.isEmpty() ? QStringLiteral("RETR") : QStringLiteral("RETR ") + HostFileName);
}

bool TCustomFtpCli::OpenLocalStream()
{
    try {
        CloseLocalStream();
        if (FRestartPosition <= 0) {
            LocalStream = std::make_unique<TBufferedFileStream>(LocalFileName, TBufferedFileStream::fmCreate,
                                                                0, LocalStreamBufferSize);
            if (FShareValue != 0) {
                LocalStream.reset();
                LocalStream = std::make_unique<TBufferedFileStream>(
                    LocalFileName, TBufferedFileStream::fmOpenWrite, FShareValue, LocalStreamBufferSize);
            }
            return true;
        }
        LocalStream = std::make_unique<TBufferedFileStream>(LocalFileName, TBufferedFileStream::fmOpenWrite,
                                                            FShareValue, LocalStreamBufferSize);
        const int64_t Size = GetFileSize(LocalFileName);
        const int64_t Position = FRestartPosition <= Size ? LocalStream->Seek(FRestartPosition) : Size;
        if (Position != FRestartPosition) {
            FailRequest(TFailureKind::Local, 550, QStringLiteral("Unable to set resume position in local file"));
            return false;
        }
        return true;
    } catch (const std::exception &E) {
        FailRequest(TFailureKind::Local, 550,
                    QStringLiteral("Unable to open local file ") + LocalFileName + QStringLiteral(": ")
                        + ExceptionMessage(E));
    }
    return false;
}

void TCustomFtpCli::Next1GetAsync()
{
    ShowLastResponse();
    FStatusCode = ReplyCode(FLastResponse);
    if (FStatusCode == 125 || (FStatusCode >= 150 && FStatusCode <= 159)) {
        NextHandler = &TCustomFtpCli::Next2GetAsync;
        return;
    }
    // The server refused the transfer.
    NextHandler = nullptr;
    FRestartPosition = 0;
    FailRequest(TFailureKind::Reply, FStatusCode, FLastResponse);
}

void TCustomFtpCli::Next2GetAsync()
{
    ShowLastResponse();
    FStatusCode = ReplyCode(FLastResponse);
    if (FStatusCode == 125 || FStatusCode == 226 || FStatusCode == 250) {
        FinalReplySeen = true;
        Next3GetAsync();
        return;
    }
    DoDisplay(QStringLiteral("! RETR/LIST/NLST Failed"));
    FailRequest(TFailureKind::Reply, FStatusCode, FLastResponse);
}

void TCustomFtpCli::Next3GetAsync()
{
    // Runs on the final reply and on the data close; the later of the two completes.
    if (!FinalReplySeen || !DataClosedSeen)
        return;
    ShowTransferStats();
    FRestartPosition = 0;
    if (!LocalWriteError.isEmpty()) {
        // The server sent it all, but not all of it reached the file.
        FailRequest(TFailureKind::Local, 550, LocalWriteError);
        return;
    }
    FRequestResult = DataCloseError;
    FinishRequest(DataCloseError);
}

bool TCustomFtpCli::DownloadRunning() const
{
    return !DoneReported
           && (NextHandler == &TCustomFtpCli::Next1GetAsync || NextHandler == &TCustomFtpCli::Next2GetAsync);
}

// A failed write ends the reading (the caller shuts the data connection
// down) and fails the download however the server ends it; the first one is
// what the request reports.
void TCustomFtpCli::NoteLocalWriteError(const std::exception &E)
{
    DoDisplay(QStringLiteral("! Error writing local file"));
    if (!LocalWriteError.isEmpty())
        return;
    LocalWriteError = QStringLiteral("Unable to write local file ") + LocalFileName + QStringLiteral(": ")
                      + ExceptionMessage(E);
    MarkFailed(TFailureKind::Local, LocalWriteError);
}

void TCustomFtpCli::DataSocketGetDataAvailable(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode);
    // Progress first: an abort asked for here leaves the block unread.
    if (DoProgress())
        TakeDataBlock();
}

int TCustomFtpCli::TakeDataBlock()
{
    // One block per call, into a buffer on the stack: the data path
    // allocates nothing. Bytes bound for the null device are not copied at
    // all. The progress call still comes before each block, so with larger
    // blocks there are fewer of them; under the rate limit a block stays the
    // copying size, so that the block which crosses the allowance overshoots
    // it by as little as it does when copying.
    char Block[DataBlockSize];
    const int DiscardSize = Options[ftpBandwidthControl] ? DataBlockSize : DiscardBlockSize;
    const int N = DiscardReceived ? DataSocket->Discard(DiscardSize) : DataSocket->Receive(Block, DataBlockSize);
    if (N == 0)
        return 0;
    if (N < 0) {
        if (DataSocket->State() == wsConnected && DataSocket->LastError() != WSAEWOULDBLOCK) {
            DoDisplay(QStringLiteral("! Data: Receive Error - ") + SocketErrorText(DataSocket->LastError()));
            DataSocket->Shutdown(2);
        }
        return N;
    }

    BandwidthCount += N;
    if (Options[ftpBandwidthControl] && BandwidthCount > BandwidthAllowance && !BandwidthPaused) {
        // This block still counts; the pause holds back the following ones.
        BandwidthPaused = true;
        DataSocket->Pause();
    }
    if (FFtpState == fstAborting) {
        DoDisplay(QStringLiteral("! Data ignored while aborting"));
        return N;
    }
    if (LocalStream && !DiscardReceived) {
        try {
            LocalStream->WriteBuffer(Block, N);
        } catch (const std::exception &E) {
            NoteLocalWriteError(E);
            DataSocket->Shutdown(2);
            return -1;
        }
    }
    FByteCount += N;
    if (DisplayFileFlag)
        forEachLine(Block, N, [this](const QString &Line) { DoDisplayFile(Line); });
    return N;
}

// A failure (a reset of the data connection, a failing reply, a broken
// control connection) is handled when its event comes, and the bytes that
// arrived before it may still wait in the kernel, unread: the event loop
// serves the data connection a turn at a time, and its turn may come after
// the control connection's. They are ours all the same, as a plain socket
// reads them before its error, so they are taken and counted (and written)
// before the connection is closed. Only what the kernel holds now: a peer
// that goes on sending cannot keep us here. Nothing after a stop, which
// takes nothing more.
void TCustomFtpCli::TakeDataLeftInKernel()
{
    if (Destroying || UploadTransfer || FFtpState == fstAborting || !LocalWriteError.isEmpty() || !DataSocket
        || DataSocket->State() != wsConnected || !DataSocket->OnDataAvailable)
        return;
    int64_t Left = DataSocket->ReceivableBytes();
    while (Left > 0) {
        const int N = TakeDataBlock();
        if (N <= 0)
            return;
        Left -= N;
    }
}

void TCustomFtpCli::DataSocketGetSessionClosed(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    if (BandwidthTimer && BandwidthTimer->isActive()) {
        BandwidthTimer->stop();
        BandwidthPaused = true;
    }
    // Everything received reaches the file before the request completes, and
    // a failure of that last write is told like any other.
    if (LocalStream) {
        try {
            LocalStream->Flush();
        } catch (const std::exception &E) {
            NoteLocalWriteError(E);
        }
    }
    CloseLocalStream();
    NoteDataTlsFailure(ErrCode);
    DataClosedSeen = true;
    DataCloseError = ErrCode;
    Next3GetAsync();
}

void TCustomFtpCli::ShowTransferStats()
{
    TransferEndTick = GetTickCount();
    QString Text = QString::number(FByteCount) + QStringLiteral(" bytes received/sent in ");
    // Tick differences are taken modulo 2^32, so a wrap in between does no harm.
    const uint32_t Elapsed = TransferEndTick - TransferBeginTick;
    if (int32_t(Elapsed) < 5000) {
        Text += QString::number(int32_t(Elapsed)) + QStringLiteral(" milliseconds");
    } else {
        Text += QString::number(Elapsed / 1000) + QStringLiteral(" seconds");
        if (TransferEndTick != TransferBeginTick) {
            // Small counts are scaled before dividing; large ones after, to stay in range.
            const int64_t Rate = FByteCount <= 32767 ? (1000 * FByteCount) / int64_t(Elapsed)
                                                     : (FByteCount / int64_t(Elapsed)) * 1000;
            Text += QStringLiteral(" (") + QString::number(int32_t(Rate)) + QStringLiteral(" Bytes/sec)");
        }
    }
    DoDisplay(QStringLiteral("! ") + Text);
}

void TCustomFtpCli::CloseLocalStream()
{
    // Destroying the stream writes out its buffer and closes the file.
    LocalStream.reset();
}

void TCustomFtpCli::StartRateLimit()
{
    BandwidthCount = 0;
    if (!Options[ftpBandwidthControl])
        return;
    if (!BandwidthTimer) {
        BandwidthTimer = new QTimer(this);
        QObject::connect(BandwidthTimer, &QTimer::timeout, this, [this] { BandwidthTimerTick(); });
    }
    BandwidthTimer->stop();
    BandwidthTimer->setInterval(BandwidthSampling);
    BandwidthTimer->start();
    BandwidthAllowance = int64_t(BandwidthLimit) * int64_t(BandwidthSampling) / 1000;
    BandwidthPaused = false;
}

void TCustomFtpCli::BandwidthTimerTick()
{
    if (!BandwidthPaused)
        return;
    BandwidthPaused = false;
    BandwidthCount -= BandwidthAllowance;
    DataSocket->Resume();
}
