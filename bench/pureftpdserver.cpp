#include "pureftpdserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The first start fetches and unpacks the package; later ones only wait for
// the greeting.
constexpr int kStartTimeoutMs = 120000;
constexpr int kPassivePorts = 50;

bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

} // namespace

PureFtpdServer::~PureFtpdServer()
{
    stop();
}

QString PureFtpdServer::url() const
{
    return QStringLiteral("ftp://127.0.0.1:%1/%2").arg(m_port).arg(filePath());
}

bool PureFtpdServer::makeRoot()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QFile file(m_temp->filePath(filePath()));
    // resize() makes a sparse file: a 1 GiB download costs no disk space.
    if (!m_temp->isValid() || !file.open(QIODevice::WriteOnly) || !file.resize(m_fileSize)) {
        m_error = QStringLiteral("pure-ftpd: cannot create %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    // Read by the server's unprivileged session process.
    QFile::setPermissions(m_temp->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

// A control port of the system's choice, and the first block of free ports
// above it for the passive range.
bool PureFtpdServer::pickPorts()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return false;
    m_port = probe.serverPort();
    probe.close();
    for (int low = m_port + 1; low + kPassivePorts < 65535; low += kPassivePorts) {
        bool allFree = true;
        for (int p = low; p < low + kPassivePorts && allFree; ++p)
            allFree = portFree(quint16(p));
        if (allFree) {
            m_pasvLow = quint16(low);
            return true;
        }
    }
    return false;
}

bool PureFtpdServer::start()
{
    stop();
    if (!makeRoot())
        return false;
    if (!pickPorts()) {
        m_error = QStringLiteral("pure-ftpd: no free ports found");
        return false;
    }
    // A process group of its own, so that stop() reaches the server's session
    // processes too; and the script dies with the benchmark.
    m_process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QUINDRAL_PURE_FTPD_SCRIPT),
                    {m_temp->path(), QString::number(m_port), QString::number(m_pasvLow),
                     QString::number(m_pasvLow + kPassivePorts - 1)});
    const QDeadlineTimer deadline(kStartTimeoutMs);
    QByteArray said;
    while (!said.contains("ready\n") && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
        if (m_process.waitForReadyRead(int(qMin<qint64>(1000, deadline.remainingTime()))))
            said += m_process.readAllStandardOutput();
    if (said.contains("ready\n"))
        return true;
    m_error = QStringLiteral("pure-ftpd did not start on port %1 (%2)")
                  .arg(m_port)
                  .arg(QStringLiteral(QUINDRAL_PURE_FTPD_SCRIPT));
    stop();
    return false;
}

void PureFtpdServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        const pid_t group = pid_t(m_process.processId());
        ::kill(-group, SIGTERM);
        if (!m_process.waitForFinished(3000))
            ::kill(-group, SIGKILL);
        m_process.waitForFinished(3000);
        ::kill(-group, SIGKILL); // session processes that outlived the first signal
    }
    m_temp.reset();
}
