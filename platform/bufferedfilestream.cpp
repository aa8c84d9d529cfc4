/*
 * Writes a file through a memory buffer over a POSIX descriptor. The constructor opens the
 * descriptor or throws, so every constructed stream owns an open one until its destructor closes
 * it. WriteBuffer gathers bytes and hands them to flush whenever the buffer fills; Seek and the
 * destructor flush what is left. Failures to open, seek or write surface as EFileStreamError,
 * except in the destructor, which swallows them.
 */
#include "platform/bufferedfilestream.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

QString LocalPathOf(const QString &fileName)
{
    // The Windows device name the program downloads into: keep it working here.
    if (fileName.compare(QLatin1String("nul"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("/dev/null");
    return fileName;
}

TBufferedFileStream::TBufferedFileStream(const QString &fileName, Mode mode, uint16_t shareValue,
                                         int bufferSize)
    : m_fileName(fileName)
    , m_shareValue(shareValue)
    , m_buffer(size_t(bufferSize > 0 ? bufferSize : 65536))
{
    const QByteArray path = QFile::encodeName(LocalPathOf(fileName));
    // Only fmCreate makes or empties the file; any other mode needs an existing one that can be
    // both read and written.
    const int flags = mode == fmCreate ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDWR;
    do {
        m_fd = ::open(path.constData(), flags | O_CLOEXEC, 0644);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        // Copied at once, since building the message may overwrite errno.
        const int err = errno;
        throw EFileStreamError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, systemReason(err)));
    }
    // Asked of the file opened, not of its name, so that any path to the
    // device counts and nothing else does.
    struct stat opened;
    struct stat null;
    m_nullDevice = ::fstat(m_fd, &opened) == 0 && S_ISCHR(opened.st_mode) && ::stat("/dev/null", &null) == 0
                   && S_ISCHR(null.st_mode) && opened.st_rdev == null.st_rdev;
}

TBufferedFileStream::~TBufferedFileStream()
{
    try {
        flush();
    } catch (...) {
        // A failed final write cannot be reported from here; the file is closed anyway.
    }
    ::close(m_fd);
}

void TBufferedFileStream::WriteBuffer(const void *data, int64_t count)
{
    const char *bytes = static_cast<const char *>(data);
    while (count > 0) {
        // Never zero here, because a full buffer is flushed before the next round. With 65536
        // bytes of buffer and 65000 used, a write of 1000 copies 536, flushes, then buffers 464.
        const size_t room = m_buffer.size() - m_used;
        const size_t chunk = size_t(count) < room ? size_t(count) : room;
        std::memcpy(m_buffer.data() + m_used, bytes, chunk);
        m_used += chunk;
        bytes += chunk;
        count -= int64_t(chunk);
        if (m_used == m_buffer.size())
            flush();
    }
}

int64_t TBufferedFileStream::Seek(int64_t offset)
{
    // Buffered bytes belong at the old position, so they must go out before it moves.
    flush();
    const off_t position = ::lseek(m_fd, off_t(offset), SEEK_SET);
    if (position < 0)
        throw EFileStreamError(QStringLiteral("Seek error on \"%1\". %2").arg(m_fileName, systemReason(errno)));
    return int64_t(position);
}

void TBufferedFileStream::flush()
{
    size_t written = 0;
    while (written < m_used) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + written, m_used - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a full disk is reported instead.
            const int err = n < 0 ? errno : ENOSPC;
            m_used = 0; // the bytes are lost either way; do not retry them forever
            throw EFileStreamError(QStringLiteral("Stream write error on \"%1\". %2").arg(m_fileName, systemReason(err)));
        }
        // write may take fewer bytes than asked; the loop resumes after those taken.
        written += size_t(n);
    }
    m_used = 0;
}

int64_t GetFileSize(const QString &fileName)
{
    struct stat info;
    if (::stat(QFile::encodeName(LocalPathOf(fileName)).constData(), &info) != 0)
        return -1;
    // Bytes still in a stream's buffer are not counted until flushed.
    return int64_t(info.st_size);
}
