#pragma once

#include "http/httprequest.h"
#include "platform/socketbinding.h"
#include "platform/socketfamily.h"
#include "speedtest/testsession.h"

#include <QObject>
#include <QUrl>
#include <memory>

class THttpSession;
class THttpUpload;
class TPayloadBlock;
struct TCertificateCheck;
struct TFailure;

// An HTTP connection of a test: one THttpSession (download) or THttpUpload
// (upload), owned here, whose events the run hears as a session's.
// Connecting, (tls,) request, downloading, then done or failed; an upload
// goes from connected to sending its body (told as the record's transfer
// state) until the run winds it up. Its connect time is the established
// connection; its first byte the body's first byte that arrived, or for an
// upload the first the server acknowledged (the request going out tells
// nothing of the link). With latency measured it holds before its request
// until StartTransfer. Trusted after a failed certificate, it starts over on
// a new session or upload.
class THttpTestSession : public QObject, public TTestSession
{
public:
    THttpTestSession();
    ~THttpTestSession() override;

    // What the scheme table names for http:// and https://.
    static TTestSession *New();

    void Start(TTestSessionListener &Listener, const TTestSettings &Settings,
               const TSessionShared &Shared) override;
    int64_t ByteCount() const override;
    int DataHandle() const override;
    void StartTransfer() override; // the GET, or the PUT and its body, goes out
    void WindUp(std::function<void(const TWindUpOutcome &)> Done) override;
    void Reopen() override;

    // After WindUp's Done: whether the upload was confirmed, why it or its
    // deletion failed. Null for a download.
    const THttpUpload *Upload() const { return m_upload.get(); }

private:
    void StartSession();
    void StartUpload();
    bool HeldForTrust(const TCertificateCheck *Certificate, const QUrl &Url, const TFailure &Failure);
    void Ended(const TFailure &Failure);

    TTestSessionListener *m_listener = nullptr;
    THttpAddress m_address;
    std::shared_ptr<TTlsContext> m_tls;
    TSocketFamily m_family = TSocketFamily::Any;
    TSocketBinding m_binding;
    bool m_holdBeforeTransfer = false;
    bool m_uploads = false;
    std::shared_ptr<const TPayloadBlock> m_payload;
    QUrl m_uploadUrl;
    bool m_windingUp = false; // the run no longer hears from this session
    std::unique_ptr<THttpSession> m_session;
    std::unique_ptr<THttpUpload> m_upload;
};
