#pragma once

#include <cstdint>
#include <memory>

// The bytes an upload sends, made once per test and sent over and over by
// every connection: random, so that a link or server that compresses cannot
// flatter the figure as it would with zeros. They live in a memory file
// (memfd) where the system has one, so that a plain connection can hand them
// to the kernel with sendfile, without a copy per write; Data() maps the same
// bytes for a secure connection, whose layer must read them to encrypt them.
class TPayloadBlock
{
public:
    static constexpr int64_t DefaultBytes = 4 * 1024 * 1024;

    // Null only when the system gives no memory for it (the caller reports
    // that the upload cannot start).
    static std::shared_ptr<const TPayloadBlock> Make(int64_t Bytes = DefaultBytes);
    ~TPayloadBlock();
    TPayloadBlock(const TPayloadBlock &) = delete;
    TPayloadBlock &operator=(const TPayloadBlock &) = delete;

    int Fd() const { return m_fd; } // the memory file for sendfile; -1 without one
    const char *Data() const { return m_data; }
    int64_t Size() const { return m_size; }

private:
    TPayloadBlock() = default;

    int m_fd = -1;
    char *m_data = nullptr;
    int64_t m_size = 0;
};
