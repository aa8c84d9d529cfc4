#include "ftp/messagewindow.h"

#include <QCoreApplication>

namespace {

// One posted message: the number and its parameter, as a window message carries them.
class WindowMessageEvent : public QEvent
{
public:
    WindowMessageEvent(int message, uintptr_t param)
        : QEvent(eventType())
        , Message(message)
        , Param(param)
    {
    }

    static QEvent::Type eventType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    const int Message;
    const uintptr_t Param;
};

} // namespace

TMessageWindow::TMessageWindow(TWindowProc proc)
    : m_proc(std::move(proc))
{
}

void TMessageWindow::PostMessage(int message, uintptr_t param)
{
    // postEvent queues for this object's thread; ~QObject removes what is still
    // queued, which is how a destroyed component loses its pending completions.
    QCoreApplication::postEvent(this, new WindowMessageEvent(message, param));
}

bool TMessageWindow::event(QEvent *e)
{
    if (e->type() != WindowMessageEvent::eventType())
        return QObject::event(e);
    const auto *msg = static_cast<WindowMessageEvent *>(e);
    if (!m_proc)
        return true;
    // Copy the procedure: the owner may detach us while it runs.
    const TWindowProc proc = m_proc;
    m_delivering = true;
    try {
        proc(msg->Message, msg->Param);
    } catch (...) {
        // The owner handles what it can; nothing may cross the event loop.
    }
    m_delivering = false;
    return true;
}
