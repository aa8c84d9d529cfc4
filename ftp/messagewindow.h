#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <functional>

// The component's private message queue: messages posted here are delivered
// later by the event loop of the thread that owns it, never from inside the
// call that posted them. Destroying it discards whatever is still queued.
class TMessageWindow : public QObject
{
    Q_OBJECT

public:
    static constexpr int WM_USER = 0x0400;
    static constexpr int RequestDoneMessage = WM_USER + 1;

    using TWindowProc = std::function<void(int message, uintptr_t param)>;

    explicit TMessageWindow(TWindowProc proc);
    void PostMessage(int message, uintptr_t param);

    // True while a message is being handed to the procedure: the window must
    // then not be deleted directly (see Detach).
    bool IsDelivering() const { return m_delivering; }
    // Drops the procedure: whatever is still queued is discarded on arrival.
    // Used when the owner goes away while this window is delivering, so the
    // window can be deleted later from the event loop.
    void Detach() { m_proc = nullptr; }

protected:
    bool event(QEvent *e) override;

private:
    TWindowProc m_proc;
    bool m_delivering = false;
};
