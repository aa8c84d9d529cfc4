#pragma once

#include <QString>

// One speed test at a time for a user: a second test, from the window or
// the command line, would measure a line that the first one fills. The lock
// is flock(2) on a file that holds the holder's PID; the kernel lets go of it
// when the holder ends, however it ends, so a file left behind by a process
// that died never blocks.
class TTestLock
{
public:
    enum class TOutcome {
        Held,       // this test may run
        Busy,       // another test runs: HolderPid() names it
        Unavailable // no lock file could be made: Problem() says why
    };

    explicit TTestLock(const QString &Path = DefaultPath());
    ~TTestLock();
    TTestLock(const TTestLock &) = delete;
    TTestLock &operator=(const TTestLock &) = delete;

    // In the runtime folder ($XDG_RUNTIME_DIR), else the cache folder; in
    // QUINDRAL_DATA_DIR when that is set, so that tests running side by side
    // with folders of their own do not stop each other.
    static QString DefaultPath();

    TOutcome Acquire();
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    qint64 HolderPid() const { return m_holderPid; } // 0: not known
    QString Problem() const { return m_problem; }
    // The text of a refusal, for a box or a line on stderr.
    QString BusyText() const;

private:
    qint64 ReadHolderPid(int Fd) const;

    QString m_path;
    int m_fd = -1;
    qint64 m_holderPid = 0;
    QString m_problem;
};
