#include "attachstatus.h"

#include <QtCore/QFile>
#include <QtCore/QtGlobal>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

AttachStatus::AttachStatus()
{
    const QByteArray path = qgetenv("PERFORMANCE_OVERLAY_STATUS");
    qunsetenv("PERFORMANCE_OVERLAY_STATUS");
    if (path.isEmpty())
        return;
    // Non-blocking: with no reader the open fails at once, and a full pipe drops the line.
    m_fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

AttachStatus::~AttachStatus()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void AttachStatus::send(const char *word, const QByteArray &text)
{
    if (m_fd < 0)
        return;
    QByteArray line(word);
    if (!text.isEmpty())
        line += ' ' + text.simplified();
    // One write of at most PIPE_BUF bytes reaches the reader whole.
    line.truncate(PIPE_BUF - 1);
    line += '\n';
    // A runner gone away must not end the host with SIGPIPE: the signal is held back around
    // the write, and one that the write raised is taken out unseen.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    if (::write(m_fd, line.constData(), size_t(line.size())) < 0 && errno == EPIPE) {
        // Raised for this thread and held back, it is pending: sigwait() returns at once.
        int taken = 0;
        if (!alreadyPending)
            sigwait(&pipeSignal, &taken);
        ::close(m_fd);
        m_fd = -1;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
