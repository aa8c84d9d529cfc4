#pragma once

// The control connection of the benchmarks' plain FTP loops: blocking, one
// command and its final reply at a time, anonymous, no TLS. Kept as plain as
// the loops themselves, so that whatever the program's own engine costs is
// measured against the least a client must say.
#include "plainloop.h"

#include <QByteArray>
#include <QList>

#include <sys/socket.h>
#include <unistd.h>

class PlainFtpControl
{
public:
    PlainFtpControl() = default;
    ~PlainFtpControl()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PlainFtpControl(const PlainFtpControl &) = delete;
    PlainFtpControl &operator=(const PlainFtpControl &) = delete;

    // The greeting, USER anonymous, PASS only when asked (331), TYPE I.
    bool logIn(quint16 port)
    {
        m_fd = PlainLoop::connectLoopback(port);
        if (m_fd < 0 || !reply().startsWith("220"))
            return false;
        QByteArray answer = command("USER anonymous");
        if (answer.startsWith("331"))
            answer = command("PASS bench@example.com");
        return answer.startsWith("230") && command("TYPE I").startsWith("200");
    }

    int fd() const { return m_fd; }

    // PASV and a blocking connection to the port it names; -1 on any failure.
    int openPassive()
    {
        const QByteArray pasv = command("PASV");
        const qsizetype open = pasv.indexOf('(');
        const QList<QByteArray> fields = pasv.mid(open + 1, pasv.indexOf(')') - open - 1).split(',');
        if (!pasv.startsWith("227") || fields.size() != 6)
            return -1;
        return PlainLoop::connectLoopback(quint16(fields[4].toInt() * 256 + fields[5].toInt()));
    }

    // The final reply line to the command; empty when the connection failed.
    QByteArray command(const QByteArray &line)
    {
        const QByteArray bytes = line + "\r\n";
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size() ? reply()
                                                                                                    : QByteArray();
    }

    // The final line of a reply ("227 ..."), multi-line replies read through.
    QByteArray reply()
    {
        for (;;) {
            const qsizetype end = m_input.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = m_input.left(end).trimmed();
                m_input.remove(0, end + 1);
                if (line.size() >= 4 && line[3] == ' ')
                    return line;
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            m_input.append(buffer, n);
        }
    }

private:
    int m_fd = -1;
    QByteArray m_input;
};
