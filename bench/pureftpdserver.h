#pragma once

// pure-ftpd on 127.0.0.1 for ftp_bench, run from the unpacked Debian package
// (bench/pure-ftpd-unpacked), never installed: its package would remove
// vsftpd. The same calls as the test fixtures' RealFtpServer, so that the
// benchmark drives both alike.
//
// start() builds a temporary root holding one sparse, zero-filled file,
// picks a free control port and a passive range, runs the script in a
// process group of its own and waits, bounded, for its "ready". stop() (and
// the destructor) ends the whole group and removes the root.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PureFtpdServer
{
public:
    PureFtpdServer() = default;
    ~PureFtpdServer();
    PureFtpdServer(const PureFtpdServer &) = delete;
    PureFtpdServer &operator=(const PureFtpdServer &) = delete;

    void setFileSize(qint64 bytes) { m_fileSize = bytes; }

    bool start(); // false with errorString() set
    void stop();

    QString kindName() const { return QStringLiteral("pure-ftpd"); }
    quint16 port() const { return m_port; }
    QString filePath() const { return QStringLiteral("file.bin"); }
    qint64 fileSize() const { return m_fileSize; }
    QString url() const;
    QString errorString() const { return m_error; }

private:
    bool makeRoot();
    bool pickPorts();

    qint64 m_fileSize = 4096;
    std::unique_ptr<QTemporaryDir> m_temp;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_pasvLow = 0;
    QString m_error;
};
