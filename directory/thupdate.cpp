#include "directory/thupdate.h"

#include "directory/directoryview.h"
#include "directory/filever.h"
#include "platform/handover.h"
#include "directory/meminifile.h"

#include <QCoreApplication>
#include <QSet>

namespace {

// Main thread only: every worker between Start and its release.
QSet<thupdate *> &Workers()
{
    static QSet<thupdate *> workers;
    return workers;
}

} // namespace

void thupdate::Start(const QString &directoryUrl, TDirectoryView *view, QObject *context, int readTimeoutMs,
                     int deadlineMs, TSocketFamily family, const TSocketBinding &binding)
{
    auto *worker = new thupdate(directoryUrl, view, context, readTimeoutMs, deadlineMs, family);
    worker->m_http.Binding = binding; // before the worker runs: never touched from two threads
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    Workers().insert(worker);
    worker->start();
}

QString thupdate::DefaultDirectoryUrl()
{
    return QStringLiteral(QUINDRAL_DIRECTORY_URL);
}

bool thupdate::Shutdown(int waitMs)
{
    ShutdownHandOvers();
    const QSet<thupdate *> workers = Workers();
    for (thupdate *worker : workers)
        worker->m_http.Abort();

    QDeadlineTimer deadline(waitMs);
    bool allEnded = true;
    for (thupdate *worker : workers) {
        if (worker->wait(deadline))
            delete worker;
        else
            allEnded = false; // left running: deleting a running thread is fatal
    }
    return allEnded;
}

int thupdate::ActiveCount()
{
    return int(Workers().size());
}

thupdate::thupdate(const QString &directoryUrl, TDirectoryView *view, QObject *context, int readTimeoutMs,
                   int deadlineMs, TSocketFamily family)
    : DirectoryUrl(directoryUrl), m_view(view), m_context(context), m_http(readTimeoutMs, deadlineMs, family)
{
}

thupdate::~thupdate()
{
    Workers().remove(this);
}

void thupdate::run()
{
    NewVersionAvailable = false;
    FetchFailure = TFailureKind::None;
    try {
        FetchDirectory();
    } catch (...) {
        // Any failure at all counts as a failed fetch; entries already handed
        // over stay in the list.
        FetchFailure = TFailureKind::Local;
    }
    HandOver(&thupdate::FinishFetch);
}

void thupdate::FetchDirectory()
{
    QByteArray body;
    if (!m_http.Get(DirectoryUrl, body)) {
        FetchFailure = m_http.FailureKind();
        return;
    }
    TMemIniFile directory;
    directory.SetText(body);

    DownloadUrl = directory.ReadString(QStringLiteral("lobrix"), QStringLiteral("download"));
    if (DownloadUrl.startsWith(QLatin1String("http://")))
        CheckForNewVersion(directory);

    for (int n = 0;; ++n) {
        CurrentEntry = directory.ReadString(QStringLiteral("ftps"), QStringLiteral("n%1").arg(n));
        // A refused hand-over means the window is gone: nobody wants the rest.
        if (CurrentEntry.isEmpty() || !HandOver(&thupdate::AddServerEntry))
            break;
    }
}

void thupdate::CheckForNewVersion(const TMemIniFile &directory)
{
    if (IsNewerVersion(directory.ReadString(QStringLiteral("lobrix"), QStringLiteral("ver")), GetExeVersion()))
        NewVersionAvailable = true;
}

bool thupdate::HandOver(void (thupdate::*step)())
{
    // The worker's fields are written only between hand-overs and read only
    // inside one, which the worker waits out; so they need no lock. The window
    // may be destroyed at any moment on the main thread, so it is looked at
    // only there, inside the hand-over.
    QCoreApplication *application = QCoreApplication::instance();
    if (application == nullptr)
        return false;
    bool ran = false;
    RunOnMainThread(application, [this, step, &ran] {
        if (m_context.isNull())
            return;
        (this->*step)();
        ran = true;
    });
    return ran;
}

void thupdate::AddServerEntry()
{
    m_view->AddServerEntry(CurrentEntry);
}

void thupdate::FinishFetch()
{
    m_view->HideNotice();
    if (FetchFailure != TFailureKind::None) {
        m_view->FetchEnded(TDirectoryOutcome::FetchFailed(FetchFailure));
        return;
    }
    const int count = m_view->EntryCount();
    if (count > 0)
        m_view->SelectEntry(m_view->RandomIndex(count));
    TDirectoryOutcome outcome;
    if (NewVersionAvailable)
        outcome.NewVersionUrl = DownloadUrl;
    m_view->FetchEnded(outcome);
}
