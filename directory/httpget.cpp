#include "directory/httpget.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

QNetworkRequest DirectoryRequest(const QString &url, int readTimeout)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/3.0 (compatible; lobrix)"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // An inactivity timeout: it restarts with every block of data that arrives.
    request.setTransferTimeout(readTimeout);
    return request;
}

bool IsSuccess(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
}

} // namespace

bool THttpGet::Get(const QString &url, QByteArray &body)
{
    body.clear();
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setAutoDeleteReplies(false);
    // authenticationRequired is left unconnected: a challenge is never answered
    // and ends the reply with an error.

    QNetworkReply *reply = manager.get(DirectoryRequest(url, m_readTimeout));
    // Keep Qt from buffering ahead of us, so the size check below bounds memory.
    reply->setReadBufferSize(64 * 1024);
    bool tooLarge = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        body.append(reply->readAll());
        if (body.size() > MaxBodySize && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    if (Register(reply) && !reply->isFinished())
        loop.exec();
    Unregister();

    if (!tooLarge && reply->isFinished())
        body.append(reply->readAll());
    const bool ok = !tooLarge && body.size() <= MaxBodySize && IsSuccess(reply);
    delete reply;
    if (!ok)
        body.clear();
    return ok;
}

void THttpGet::Abort()
{
    QMutexLocker lock(&m_mutex);
    m_aborted = true;
    // The reply lives in the worker's thread: let that thread abort it.
    if (m_reply != nullptr)
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

bool THttpGet::Register(QNetworkReply *reply)
{
    QMutexLocker lock(&m_mutex);
    if (m_aborted) {
        reply->abort();
        return false;
    }
    m_reply = reply;
    return true;
}

void THttpGet::Unregister()
{
    QMutexLocker lock(&m_mutex);
    m_reply = nullptr;
}
