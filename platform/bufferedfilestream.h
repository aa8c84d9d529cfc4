#pragma once

#include "platform/exception.h"

#include <QString>
#include <cstdint>
#include <vector>

// Raised when a file cannot be opened or written.
class EFileStreamError : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EFCreateError"); }
};

// A file writer with its own buffer: writes go to the buffer and reach the
// file when the buffer is full and when the stream is destroyed. The name
// "nul" (any letter case) is the null device.
class TBufferedFileStream
{
public:
    enum Mode {
        fmCreate,    // create a new file or empty an existing one
        fmOpenWrite, // open an existing file for reading and writing
    };

    // shareValue is the Windows sharing value (0, 16, 32, 48, 64); POSIX has
    // no sharing modes, so it is accepted and kept only.
    TBufferedFileStream(const QString &fileName, Mode mode, uint16_t shareValue = 0,
                        int bufferSize = 65536);
    ~TBufferedFileStream(); // writes out the buffer; never throws

    TBufferedFileStream(const TBufferedFileStream &) = delete;
    TBufferedFileStream &operator=(const TBufferedFileStream &) = delete;

    // Stores all bytes or throws EFileStreamError.
    void WriteBuffer(const void *data, int64_t count);
    // Writes out the buffer now, so that a failure can be told: the
    // destructor's own write-out cannot report one. Throws EFileStreamError.
    void Flush() { flush(); }
    // Seeks from the beginning; returns the new position.
    int64_t Seek(int64_t offset);

    QString FileName() const { return m_fileName; }
    // The file opened is the null device ("nul", /dev/null or another name
    // for it): whatever is written is thrown away.
    bool IsNullDevice() const { return m_nullDevice; }
    uint16_t ShareValue() const { return m_shareValue; }

private:
    void flush();

    QString m_fileName;
    uint16_t m_shareValue;
    int m_fd = -1;
    bool m_nullDevice = false;
    std::vector<char> m_buffer;
    size_t m_used = 0;
};

// The size of a file by name, or -1 when there is no such file.
int64_t GetFileSize(const QString &fileName);

// The local path a file name stands for: "nul" becomes the null device.
QString LocalPathOf(const QString &fileName);
