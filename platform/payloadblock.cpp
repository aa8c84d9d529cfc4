#include "platform/payloadblock.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace {

// getrandom gives at most 32 MiB a call, and may give less when a signal
// comes; the urandom pool never blocks once the system has booted.
bool FillRandom(char *Data, int64_t Bytes)
{
    int64_t Done = 0;
    while (Done < Bytes) {
        const ssize_t Got = getrandom(Data + Done, size_t(Bytes - Done), 0);
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Done += Got;
    }
    return true;
}

} // namespace

std::shared_ptr<const TPayloadBlock> TPayloadBlock::Make(int64_t Bytes)
{
    if (Bytes <= 0)
        return nullptr;
    std::shared_ptr<TPayloadBlock> Block(new TPayloadBlock);
    Block->m_size = Bytes;
    Block->m_fd = memfd_create("quindral-payload", MFD_CLOEXEC);
    if (Block->m_fd >= 0 && ftruncate(Block->m_fd, Bytes) == 0) {
        void *Mapped = mmap(nullptr, size_t(Bytes), PROT_READ | PROT_WRITE, MAP_SHARED, Block->m_fd, 0);
        if (Mapped != MAP_FAILED)
            Block->m_data = static_cast<char *>(Mapped);
    }
    if (!Block->m_data) {
        // No memory file: plain memory, sent with ordinary writes.
        if (Block->m_fd >= 0)
            close(Block->m_fd);
        Block->m_fd = -1;
        void *Mapped = mmap(nullptr, size_t(Bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Mapped == MAP_FAILED)
            return nullptr;
        Block->m_data = static_cast<char *>(Mapped);
    }
    if (!FillRandom(Block->m_data, Bytes))
        return nullptr;
    return Block;
}

TPayloadBlock::~TPayloadBlock()
{
    if (m_data)
        munmap(m_data, size_t(m_size));
    if (m_fd >= 0)
        close(m_fd);
}
