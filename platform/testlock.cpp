#include "platform/testlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char LockFileName[] = "quindral-test.lock";

// The holder writes its PID right after it takes the lock; a reader that
// comes in between sees an empty file for that instant.
constexpr int PidReadTries = 5;
constexpr unsigned long PidRetryMs = 20;

QString SystemError(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

} // namespace

TTestLock::TTestLock(const QString &Path)
    : m_path(Path)
{
}

TTestLock::~TTestLock()
{
    Release();
}

QString TTestLock::DefaultPath()
{
    QString Folder = qEnvironmentVariable("QUINDRAL_DATA_DIR");
    // Read from the environment rather than QStandardPaths::RuntimeLocation,
    // which makes a folder of its own and warns on stderr when it is unset.
    if (Folder.isEmpty() && QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).isDir())
        Folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Named here, not after the running program, so that the window and
    // quindral-cli find the same file.
    if (Folder.isEmpty())
        Folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                     .filePath(QStringLiteral("quindral"));
    return QDir(Folder).filePath(QLatin1String(LockFileName));
}

TTestLock::TOutcome TTestLock::Acquire()
{
    if (IsHeld())
        return TOutcome::Held;
    m_holderPid = 0;
    m_problem.clear();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QByteArray Name = QFile::encodeName(m_path);
    const int Fd = ::open(Name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0) {
        m_problem = QStringLiteral("Não foi possível criar %1: %2").arg(m_path, SystemError(errno));
        return TOutcome::Unavailable;
    }
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        const int Error = errno;
        if (Error == EWOULDBLOCK) {
            m_holderPid = ReadHolderPid(Fd);
            ::close(Fd);
            return TOutcome::Busy;
        }
        ::close(Fd);
        m_problem = QStringLiteral("Não foi possível trancar %1: %2").arg(m_path, SystemError(Error));
        return TOutcome::Unavailable;
    }
    // A dead holder's PID may still be in the file: it is replaced whole.
    const QByteArray Pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(Fd, 0) != 0 || ::pwrite(Fd, Pid.constData(), size_t(Pid.size()), 0) != Pid.size()) {
        // The lock holds all the same; only a second test's text loses the PID.
    }
    m_fd = Fd;
    return TOutcome::Held;
}

void TTestLock::Release()
{
    if (m_fd < 0)
        return;
    // Emptied before it is let go, so that no reader takes a PID for a test.
    if (::ftruncate(m_fd, 0) != 0) {
        // Harmless: the next holder replaces the PID.
    }
    ::close(m_fd); // closing the last descriptor drops the flock
    m_fd = -1;
}

qint64 TTestLock::ReadHolderPid(int Fd) const
{
    for (int Try = 0; Try < PidReadTries; ++Try) {
        char Buffer[32] = {};
        const ssize_t Got = ::pread(Fd, Buffer, sizeof Buffer - 1, 0);
        bool Ok = false;
        const qint64 Pid = Got > 0 ? QByteArray(Buffer, int(Got)).trimmed().toLongLong(&Ok) : 0;
        if (Ok && Pid > 0)
            return Pid;
        QThread::msleep(PidRetryMs);
    }
    return 0;
}

QString TTestLock::BusyText() const
{
    if (m_holderPid > 0)
        return QStringLiteral("Já está a decorrer outro teste de velocidade (PID %1): espere que acabe.").arg(m_holderPid);
    return QStringLiteral("Já está a decorrer outro teste de velocidade: espere que acabe.");
}
