/*
 * Turns newline-ended commands from a named pipe into signals: the notifier wakes the reader,
 * which drains the pipe into a buffer and emits for each whole line it knows.
 */
#include "attachcontrol.h"

#include <QtCore/QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

AttachControl::AttachControl(QObject *parent)
    : QObject(parent)
{
    const QByteArray path = qgetenv("PERFORMANCE_OVERLAY_CONTROL");
    // Programs started from this process would otherwise inherit the variable.
    qunsetenv("PERFORMANCE_OVERLAY_CONTROL");
    if (path.isEmpty())
        return;
    // Non-blocking, so that neither opening without a writer nor draining the pipe in read()
    // stalls the thread.
    m_fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &AttachControl::read);
}

AttachControl::~AttachControl()
{
    // Before the descriptor it watches is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void AttachControl::read()
{
    char buffer[256];
    ssize_t size;
    while ((size = ::read(m_fd, buffer, sizeof buffer)) > 0)
        m_buffer.append(buffer, int(size));
    // At end of file the pipe stays readable, so an enabled notifier would keep firing.
    if (size == 0) {
        // The runner has gone: nothing more will come.
        m_notifier->setEnabled(false);
    }
    int end;
    // An unfinished line waits for its rest: "prog" emits nothing until "ress\n" arrives.
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line == "finish" || line == "finish SIGTERM")
            Q_EMIT finishRequested(SIGTERM);
        else if (line == "finish SIGINT")
            Q_EMIT finishRequested(SIGINT);
        else if (line == "progress")
            Q_EMIT progressRequested();
    }
}
