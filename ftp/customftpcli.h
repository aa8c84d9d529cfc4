#pragma once

#include "ftp/ftptypes.h"
#include "platform/failure.h"
#include "platform/socketfamily.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class TBufferedFileStream;
class TConnectRace;
class TPayloadBlock;
class TTlsContext;
class TTlsTransport;
class TMessageWindow;
class TWSocket;
class QTimer;

class TCustomFtpCli;

// Notifications. Sender is always the component.
using TFtpDisplay = std::function<void(TCustomFtpCli *Sender, QString &Msg)>;
using TFtpCommand = std::function<void(TCustomFtpCli *Sender, QString &Cmd)>;
using TFtpNotify = std::function<void(TCustomFtpCli *Sender)>;
using TFtpSessionEvent = std::function<void(TCustomFtpCli *Sender, uint16_t ErrCode)>;
using TFtpRequestDone = std::function<void(TCustomFtpCli *Sender, TFtpRequest RqType, uint16_t ErrCode)>;
using TFtpProgress = std::function<void(TCustomFtpCli *Sender, int32_t Count, bool &Abort)>;
using TFtpReadyToTransmit = std::function<void(TCustomFtpCli *Sender, bool &bCancel)>;
using TBgExceptionEvent = std::function<void(TCustomFtpCli *Sender, const std::exception &E, bool &CanClose)>;

// One FTP session: a control connection, at most one data connection and one
// local output stream. Every operation only starts a request and returns; the
// work goes on in socket events on the owner thread's event loop, and the end
// of each accepted request is reported later, once, through OnRequestDone.
//
// The engine is spread over files by concern: completion and errors
// (ftpcompletion.cpp), the control connection and replies (ftpcontrol.cpp),
// commands and high-level sequences (ftpcommands.cpp, ftphighlevel.cpp), the
// data connection (ftpdataconn.cpp), the download (ftpdownload.cpp) and the
// upload (ftpupload.cpp).
class TCustomFtpCli : public QObject
{
    Q_OBJECT

public:
    // A continuation run synchronously inside the event that triggers it.
    using TContinuation = void (TCustomFtpCli::*)();

    explicit TCustomFtpCli(QObject *Owner = nullptr);
    ~TCustomFtpCli() override; // silent: sends nothing, reports nothing

    // ---- Settings ----------------------------------------------------------
    QString HostName;
    QString Port = QStringLiteral("ftp");
    QString UserName;
    QString PassWord;
    QString HostDirName;
    QString HostFileName;
    QString LocalFileName;
    QString LocalAddr = QStringLiteral("0.0.0.0");
    // The device every connection is tied to, control and data, passive or
    // active; empty: none.
    QString Interface;
    // The family of the control connection; the data connections follow it
    // (PASV and PORT over IPv4, EPSV and EPRT over IPv6).
    TSocketFamily SocketFamily = TSocketFamily::Any;
    QString Account;
    QString ProxyServer;
    QString ProxyPort = QStringLiteral("ftp");
    bool DisplayFileFlag = false;
    TFtpOptions Options{1u << ftpAcceptLF};
    int32_t BandwidthLimit = 10000;   // bytes per second
    int32_t BandwidthSampling = 1000; // milliseconds
    // TLS: with a security other than none the control connection is
    // secured before USER (or from the first byte), PBSZ 0 and PROT P come
    // before the first download, and every data connection is secured too,
    // resuming the control connection's session. Nothing but AUTH TLS and,
    // after its refusal, QUIT ever goes out in the clear. TlsContext holds
    // the run's trust settings and must be set with the security.
    TFtpSecurity Security = ftpSecNone;
    std::shared_ptr<TTlsContext> TlsContext;
    // What STOR sends, from its start over and over until StopUpload.
    std::shared_ptr<const TPayloadBlock> Payload;

    // Settings with effects.
    bool Binary() const { return FTypeChar == 'I'; }
    void SetBinary(bool Value) { FTypeChar = Value ? 'I' : 'A'; }
    bool Passive() const { return FPassive; }
    void SetPassive(bool Value);
    TFtpConnectionType ConnectionType() const { return FConnectionType; }
    void SetConnectionType(TFtpConnectionType Value);
    uint32_t DataPortRangeStart() const { return FDataPortRangeStart; }
    void SetDataPortRangeStart(uint32_t Value);
    uint32_t DataPortRangeEnd() const { return FDataPortRangeEnd; }
    void SetDataPortRangeEnd(uint32_t Value);
    TFtpShareMode ShareMode() const;
    void SetShareMode(TFtpShareMode Value);
    // SOCKS: kept and read back for callers that set them; no socket speaks
    // SOCKS yet, so every connection goes direct (see TWSocket).
    QString SocksServer() const;
    void SetSocksServer(const QString &Value);
    QString SocksPort() const;
    void SetSocksPort(const QString &Value);
    QString SocksUserCode() const;
    void SetSocksUserCode(const QString &Value);
    QString SocksPassword() const;
    void SetSocksPassword(const QString &Value);

    // ---- Notifications (all optional) --------------------------------------
    TFtpDisplay OnDisplay;
    TFtpDisplay OnDisplayFile;
    TFtpDisplay OnError;
    TFtpCommand OnCommand;
    TFtpNotify OnResponse;
    TFtpSessionEvent OnSessionConnected;
    TFtpSessionEvent OnSessionClosed;
    TFtpNotify OnStateChange;
    TFtpRequestDone OnRequestDone;
    // Before each block a download receives, with the count before it; on an
    // upload as the server acknowledges more, with the acknowledged count.
    TFtpProgress OnProgress;
    TFtpReadyToTransmit OnReadyToTransmit;
    TBgExceptionEvent OnBgException;

    // ---- Values a caller reads ---------------------------------------------
    int32_t StatusCode() const { return FStatusCode; }
    QString LastResponse() const { return FLastResponse; }
    QString ErrorMessage() const { return FErrorMessage; }
    // The request's failure as a value: ErrorMessage, its kind and the reply
    // code it begins with; kind None while nothing failed.
    TFailure Failure() const;
    // Download: the bytes that arrived. Upload: the payload the server has
    // acknowledged, read from the kernel while the data connection is open,
    // then what it had acknowledged when the connection closed.
    int64_t ByteCount() const;
    bool IsConnected() const { return FIsConnected; }
    TFtpState FtpState() const { return FFtpState; }
    TFtpRequest RequestType() const { return FRequestType; }
    int32_t RequestResult() const { return FRequestResult; }
    QString ResponseLog() const { return FResponseLog; }
    uint16_t ServerFeatures() const { return FServerFeatures; }
    QString MlstFacts() const { return FMlstFacts; }
    QString ReplyDirectory() const { return FReplyDirectory; }
    int64_t RemoteFileSize() const { return FRemoteFileSize; }
    QDateTime RemoteFileTime() const { return FRemoteFileTime; }
    int64_t RestartPosition() const { return FRestartPosition; }
    void SetRestartPosition(int64_t Value) { FRestartPosition = Value; }
    QDateTime &RemoteFileTimeRef() { return FRemoteFileTime; }
    // The sockets' handles, for asking the kernel what it knows of them
    // (round-trip estimates); -1 when the socket is not there.
    int ControlHandle() const;
    int DataHandle() const;
    // The control connection's secure layer, once its opening has started
    // (its certificate's check, the reason it failed); null without TLS.
    const TTlsTransport *ControlTls() const { return FControlTls.get(); }

    // ---- Request starters ----------------------------------------------------
    virtual void OpenAsync();
    virtual void UserAsync();
    virtual void PassAsync();
    virtual void CwdAsync();
    virtual void TypeSetAsync();
    void TypeBinaryAsync();
    void TypeAsciiAsync();
    virtual void QuitAsync();
    virtual void AbortAsync();
    void AbortXferAsync();
    virtual void GetAsync();
    virtual void RetrAsync(); // the download step of GetAsync
    // The upload: the data connection, then STOR HostFileName, sending
    // Payload from the 150 on, until StopUpload. The request completes once
    // the data connection has closed and the server's final reply came; a
    // server that ends the transfer first fails it.
    virtual void PutAsync();
    virtual void StorAsync(); // the upload step of PutAsync
    // Hands no more payload: the data connection ends cleanly (TLS: its
    // close first) and the server's word completes PutAsync. Nothing to do
    // when no upload runs; before the 150 it makes the upload end at once.
    void StopUpload();
    // The server answered STOR with 150 (or 125): a file of that name may
    // now be there, whole or in part.
    bool StorAccepted() const { return UploadAccepted; }

    // The two texts of the data connection set-up, kept apart so they can be
    // checked on their own. ParsePassiveReply takes "(h1,h2,h3,h4,p1,p2)" out
    // of a 227 line: false when the port fields cannot be read.
    static bool ParsePassiveReply(const QString &Reply, QString &DataAddr, uint16_t &DataPort);
    static QString PortCommandText(uint32_t LocalAddrNetworkOrder, uint16_t DataPort, bool PeerIsLoopback);
    // The IPv6 forms of RFC 2428. ParseExtendedPassiveReply takes the port out
    // of a 229 line's "(|||port|)" (any delimiter from 33 to 126, the same
    // four times, no address); false when it cannot be read.
    static bool ParseExtendedPassiveReply(const QString &Reply, uint16_t &DataPort);
    static QString EprtCommandText(const QString &LocalAddr, uint16_t DataPort);
    // The bytes a command goes out as on the control connection: Latin-1,
    // then CRLF.
    static QByteArray CommandLine(const QString &Cmd);

    // Single commands.
    void AcctAsync();
    void CDupAsync();
    void PwdAsync();
    void SystAsync();
    void SizeAsync();
    void MkdAsync();
    void RmdAsync();
    void DeleAsync();
    void RenFromAsync();
    void RenToAsync();
    void QuoteAsync();
    void RestAsync();
    void FeatAsync();
    void MlstAsync();
    void MdtmAsync();
    void MdtmYYYYAsync();
    void MfmtAsync();
    void Md5Async();
    void XCrcAsync();
    void ModeZAsync(bool Compress);
    void OptsAsync();

    // High-level sequences.
    void ConnectAsync();
    // Open and log in, no more: USER, and PASS only when USER asked for it
    // (331); unlike ConnectAsync no ACCT, so a 332 ends the login as a 230
    // does. Secured first where Security asks for it.
    void LoginAsync();
    void ReceiveAsync();
    void RestGetAsync();
    void RestartGetAsync();
    void AuthAsync();
    void DirAsync();
    void DirectoryAsync();
    void LsAsync();
    void ListAsync();
    void MlsdAsync();
    void SystemAsync();
    void MkdirAsync();
    void RmdirAsync();
    void DeleteAsync();
    void RenameAsync();
    void RenAsync();
    void DoQuoteAsync();
    void FileSizeAsync();

protected:
    // ---- Completion and errors ---------------------------------------------
    void FinishRequest(uint16_t ErrCode);
    void DeliverWindowMessage(int Message, uintptr_t Param); // MessageWindowProc, guarded
    virtual void MessageWindowProc(int Message, uintptr_t Param);
    virtual void HandleWindowException(const std::exception &E);
    void ReportLocalError(const QString &Msg);
    bool EnsureIdle();
    void SetFtpState(TFtpState NewState);
    void MarkFailed(); // the server's last reply failed the request
    void MarkFailed(TFailureKind Kind, const QString &Line); // a failure noted before its request ends
    // Replaces whatever failure was noted: the request ends for this reason.
    void SetFailure(TFailureKind Kind, const QString &Line);
    // The failure of the current request on its own account: the line, the
    // code, the completion, then the data connection and local file closed.
    void FailRequest(TFailureKind Kind, int32_t Code, const QString &Line);
    void FailRequest(TFailureKind Kind, int32_t Code, const QString &Line, uint16_t ErrCode);
    virtual void DoDisplay(const QString &Msg);
    virtual void DoDisplayFile(const QString &Msg);
    virtual void DoError(const QString &Msg);
    void ShowLastResponse();
    virtual bool DoProgress();

    // ---- Control connection --------------------------------------------------
    virtual void SendCommand(QString Cmd);
    void ControlSocketDnsLookupDone(TWSocket *Sender, uint16_t ErrCode);
    virtual void ControlSocketSessionConnected(TWSocket *Sender, uint16_t ErrCode);
    void ControlSocketDataAvailable(TWSocket *Sender, uint16_t ErrCode);
    bool ReceiveMoreReplyBytes(); // false: there was room and nothing came
    // Takes out and dispatches the complete lines held, at most MaxLines of
    // them (-1: all); more lines than that wait for a call from the event loop.
    void TakeReplyLines(uint16_t ErrCode, int MaxLines);
    void TakeHeldBackReplyLines();
    // The one read of a control data event, kept apart so that the receive
    // path can be driven with chosen bytes and no socket (tests/fuzz).
    virtual int ReceiveControlBytes(char *Buffer, int32_t Room);
    void ControlSocketSessionClosed(TWSocket *Sender, uint16_t ErrCode);
    void ControlRaceDone(int Handle, uint16_t ErrCode, const QString &Address);
    QString FailureOfCleanClose() const; // empty: the close cuts nothing short
    int32_t FindReplyLineEnd(int32_t &LineLength) const;
    bool DispatchReplyLine(uint16_t ErrCode); // false: stop taking lines in this event
    void RecordFeatureLine();

    // ---- Commands and sequences -----------------------------------------------
    void ExecCommand(TFtpRequest RqType, const QString &Cmd, std::initializer_list<uint16_t> Codes,
                     TContinuation After);
    void ReplyHandler();
    void PostReplyParse();
    void QuitCloseControl(); // the After continuation of QUIT
    void StartCommand(TFtpRequest RqType, TFtpStep Step, const QString &Cmd,
                      std::initializer_list<uint16_t> Codes);
    bool RunStep(TFtpStep Step); // false: the step was passed over
    void FailUnsupportedStep(const QString &What);
    void StartHighLevelAsync(TFtpRequest RqType, TFtpSteps Steps);
    void HighLevelAsync();

    // ---- Secure layer (ftpsecurity.cpp) -----------------------------------------
    void AuthTlsAsync();       // after the greeting of an explicit session
    void AuthTlsReplied();
    void StartControlTls();
    void ControlTlsReady(TWSocket *Sender, uint16_t ErrCode);
    void PbszAsync();
    void ProtAsync();
    void StartDataTls();       // on a data connection just connected or accepted
    void DataTlsReady(TWSocket *Sender, uint16_t ErrCode);
    void NoteDataTlsFailure(uint16_t ErrCode); // a data close that broke the secure layer
    TFtpSteps ProtectionSteps() const; // PBSZ and PROT when a download needs them
    QString ControlTlsFailureText() const;

    // ---- Data connection -------------------------------------------------------
    virtual void PortAsync();
    virtual void PreparePassiveDataSocket(const QString &DataPort, const QString &DataAddr);
    bool ConnectPassiveDataSocket();
    bool ConnectExtendedPassiveDataSocket();
    bool StartPassiveDataConnect(const QString &DataPort, const QString &DataAddr); // false: the request failed
    void DataSocketGetSessionConnected(TWSocket *Sender, uint16_t ErrCode);
    void DataSocketGetSessionAvailable(TWSocket *Sender, uint16_t ErrCode);

    // ---- Upload (ftpupload.cpp) ---------------------------------------------------
    void Next1PutAsync();
    void Next2PutAsync();
    void Next3PutAsync();
    void UploadDataReady();    // the data connection is up, its TLS too
    void StartPayloadWhenReady(); // after the 150 and on a ready connection
    void EndUploadData();      // our end of the data: everything sent, then shut down for sending
    void DataSocketPutDataAvailable(TWSocket *Sender, uint16_t ErrCode);
    void DataSocketPutPayloadDone(TWSocket *Sender, uint16_t ErrCode);
    void DataSocketPutPayloadAcked(TWSocket *Sender, uint16_t ErrCode);
    void DataSocketPutSessionClosed(TWSocket *Sender, uint16_t ErrCode);
    bool UploadRunning() const; // STOR sent, its request not yet completed

    // ---- Download ----------------------------------------------------------------
    void Next1GetAsync();
    void Next2GetAsync();
    void Next3GetAsync();
    void DataSocketGetDataAvailable(TWSocket *Sender, uint16_t ErrCode);
    // One block from the data connection into the local stream (or the null
    // device), counted: what Receive or Discard returned, or -1 after a
    // failed write.
    int TakeDataBlock();
    void TakeDataLeftInKernel(); // before a failure closes the data connection
    void DataSocketGetSessionClosed(TWSocket *Sender, uint16_t ErrCode);
    virtual void ShowTransferStats();
    void CloseLocalStream();
    void StartRateLimit();
    void BandwidthTimerTick();
    bool ListenInDataPortRange();  // false: reported through ReportLocalError
    void InstallTransferHandlers(); // the data socket's close and data events
    bool OpenLocalStream();         // false: the request has been completed
    bool DownloadRunning() const;   // RETR sent, its request not yet completed
    bool TransferRunning() const { return DownloadRunning() || UploadRunning(); }
    void NoteLocalWriteError(const std::exception &E);

    // A socket event bound to one of our handlers.
    using TSocketHandler = void (TCustomFtpCli::*)(TWSocket *Sender, uint16_t ErrCode);
    std::function<void(TWSocket *, uint16_t)> SocketEvent(TSocketHandler Handler);

    // ---- Fields ----------------------------------------------------------------------
    std::unique_ptr<TMessageWindow> MessageWindow;
    uint32_t FDataPortRangeStart = 0;
    uint32_t FDataPortRangeEnd = 0;
    uint32_t NextDataPort = 0;
    char FTypeChar = 'I';
    uint16_t FShareValue = 16;
    TFtpConnectionType FConnectionType = ftpDirect;
    TWSocket *ControlSocket = nullptr; // owned
    TWSocket *DataSocket = nullptr;    // owned
    TConnectRace *ControlRace = nullptr; // owned: opens a host with several addresses
    TFtpState FFtpState = fstReady;
    int32_t FStatusCode = 0;
    int32_t FRequestResult = 0;
    bool HighLevelActive = false;
    std::unique_ptr<TBufferedFileStream> LocalStream;
    TFtpRequest FRequestType = ftpNone;
    bool DoneReported = false;
    QString FLastResponse;
    QString SavedResponse;
    int32_t SavedStatusCode = -1;
    QString FErrorMessage;
    TFailureKind FErrorKind = TFailureKind::None; // of FErrorMessage
    bool FIsConnected = false;
    int64_t FByteCount = 0;
    TContinuation NextHandler = nullptr;
    TContinuation DoneHandler = nullptr;
    TContinuation AfterReplyHandler = nullptr;
    bool FPassive = false;
    QString FResponseLog;

    // Control connection.
    QString ResolvedAddress;
    char ReceiveBuffer[4096 + 1] = {};
    int32_t ReceiveCount = 0;
    bool InsideLongLine = false; // the last line taken out was a piece without its end
    bool MoreLinesPosted = false; // a call to take the held lines is on its way
    // Final replies still owed for the commands sent, in their order; a reply
    // line that arrives while an earlier command still owes one is that one's.
    int32_t RepliesOwed = 0;
    QString PendingVerb; // the verb of the last command sent
    uint16_t FServerFeatures = 0;
    QString FMlstFacts;
    QString MlstFactLine;

    // Commands and sequences.
    uint32_t AcceptedCodes[16] = {};
    TFtpStep CurrentStep = stepNone;
    TFtpSteps PendingSteps;
    int32_t HighLevelResult = 0;
    QString PassiveReply;
    bool ExtendedDataConn = false; // EPSV/EPRT: the control connection is IPv6
    QString FReplyDirectory;
    int64_t FRemoteFileSize = 0;
    QDateTime FRemoteFileTime;
    int64_t FRestartPosition = 0;
    QString ChecksumWord;
    bool CompressionWanted = false;
    bool CompressionInUse = false;

    // Data connection and download.
    uint32_t TransferBeginTick = 0;
    uint32_t TransferEndTick = 0;
    uint16_t DataCloseError = 0;
    bool FinalReplySeen = false;
    bool DataClosedSeen = false;
    QString LocalWriteError; // the first failed write of this download, or empty
    // The download goes to the null device and nothing reads its bytes: the
    // kernel drops them instead of copying them to us.
    bool DiscardReceived = false;
    int64_t BandwidthCount = 0;
    int64_t BandwidthAllowance = 0;
    QTimer *BandwidthTimer = nullptr; // owned, created on first use
    bool BandwidthPaused = false;

    // Upload.
    bool UploadTransfer = false;  // the data connection set up now carries STOR
    bool UploadAccepted = false;  // the 150 (or 125) came
    bool UploadDataUp = false;    // connected (or accepted), secured where asked
    bool UploadSending = false;   // the payload runs
    bool UploadStopAsked = false; // StopUpload came
    bool UploadEnded = false;     // we ended the data connection's sending side
    bool UploadCounting = false;  // ByteCount reads the data socket live
    // The data connection ended before we ended the upload: the failure the
    // request reports unless the server's own reply names one.
    QString UploadCutShort;
    TFailureKind UploadCutKind = TFailureKind::Network;

    // Secure layer.
    std::shared_ptr<TTlsTransport> FControlTls;
    std::shared_ptr<TTlsTransport> DataTls;
    bool DataProtected = false; // PROT P accepted in this session

    // Set first thing in the destructor: from then on nothing reaches the owner.
    bool Destroying = false;
};
