#pragma once

#include <functional>

class QObject;

// The blocking hand-over from a worker thread to the main thread: `work` runs
// on the thread of `context` from its event loop, and the caller waits until it
// has run. Returns false, without running it, when it can no longer run: the
// context was destroyed, the event loop has stopped, or ShutdownHandOvers was
// called. It never deadlocks at exit.
bool RunOnMainThread(QObject *context, std::function<void()> work);

// Called by the main thread as the application ends: every waiting hand-over
// returns false at once, and later ones never run.
void ShutdownHandOvers();
