/*
 * Wraps a pipe whose descriptors stay at -1 when creation fails, which turns reads and writes into
 * no-ops. Interrupted calls are retried, and an empty pipe or a failed read gives 0.
 */
#include "signalpipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

SignalPipe::SignalPipe()
{
    int descriptors[2];
    if (::pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read = descriptors[0];
    m_write = descriptors[1];
}

SignalPipe::~SignalPipe()
{
    if (!isValid())
        return;
    ::close(m_read);
    ::close(m_write);
}

void SignalPipe::write(unsigned char byte) const noexcept
{
    if (m_write < 0)
        return;
    // The code a signal interrupted may be about to inspect errno after its own call.
    const int saved = errno;
    ssize_t written;
    do {
        written = ::write(m_write, &byte, 1);
    } while (written < 0 && errno == EINTR);
    errno = saved;
}

qsizetype SignalPipe::read(unsigned char *bytes, qsizetype size) const
{
    if (m_read < 0 || size <= 0)
        return 0;
    ssize_t count;
    do {
        count = ::read(m_read, bytes, size_t(size));
    } while (count < 0 && errno == EINTR);
    return count > 0 ? qsizetype(count) : 0;
}
