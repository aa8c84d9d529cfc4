#pragma once

#include "directory/httpget.h"

#include <QPointer>
#include <QString>
#include <QThread>

class TDirectoryView;
class TMemIniFile;

// The start-up worker that fetches the server directory: on a thread of its own
// it GETs the directory file, hands every [ftps] address to the main window, and
// at the end hands over once more to hide the notice, pick a random address and
// tell the window how the fetch ended (failed, or a newer version announced),
// which the window turns into its boxes. It frees itself.
//
// The main window uses two calls:
//  - thupdate::Start(DirectoryUrl, view, context), from its creation handler on
//    the main thread. `view` is the window's TDirectoryView; `context` is a
//    QObject on the main thread that lives exactly as long as the view (the
//    window itself). Once the context is destroyed the hand-overs do nothing.
//  - thupdate::Shutdown(), from main() after the event loop has returned: it
//    aborts a GET still in flight, releases any waiting hand-over and waits a
//    bounded time for the worker to end, so the program exits promptly.
class thupdate : public QThread
{
    Q_OBJECT

public:
    // readTimeoutMs is the wait allowed for each block of data, deadlineMs the
    // whole GET; tests shorten them. family: the addresses the GET may use;
    // binding: where it leaves from.
    static void Start(const QString &directoryUrl, TDirectoryView *view, QObject *context,
                      int readTimeoutMs = THttpGet::DefaultReadTimeout, int deadlineMs = THttpGet::DefaultDeadline,
                      TSocketFamily family = TSocketFamily::Any, const TSocketBinding &binding = {});
    // The directory's address, fixed when the program is built.
    static QString DefaultDirectoryUrl();
    // True when every worker had ended within waitMs.
    static bool Shutdown(int waitMs = 2000);
    // Workers started and not yet freed (main thread).
    static int ActiveCount();

    ~thupdate() override;

protected:
    void run() override;

private:
    thupdate(const QString &directoryUrl, TDirectoryView *view, QObject *context, int readTimeoutMs, int deadlineMs,
             TSocketFamily family);

    void FetchDirectory();
    void CheckForNewVersion(const TMemIniFile &directory);
    bool HandOver(void (thupdate::*step)());

    // Main thread, inside a hand-over.
    void AddServerEntry();
    void FinishFetch();

    const QString DirectoryUrl;
    QString DownloadUrl;
    QString CurrentEntry;
    bool NewVersionAvailable = false;
    TFailureKind FetchFailure = TFailureKind::None;

    TDirectoryView *const m_view;
    const QPointer<QObject> m_context; // read on the main thread only
    THttpGet m_http;
};
