/*
 * Carries SIGINT and SIGTERM from a signal handler into the Qt event loop: the handler writes the
 * signal's number as one byte to a pipe, and a socket notifier reads it and emits received(). One
 * instance at a time holds the handler; a second one stays idle.
 */
#include "quitsignals.h"

#include <QtCore/QSocketNotifier>

#include <atomic>
#include <csignal>

namespace {

// The pipe the handler writes to, while a QuitSignals has its handler installed.
std::atomic<const SignalPipe *> activePipe{nullptr};

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    const SignalPipe *none = nullptr;
    if (!m_pipe.isValid() || !activePipe.compare_exchange_strong(none, &m_pipe))
        return;
    m_notifier = new QSocketNotifier(m_pipe.readDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte;
        if (m_pipe.read(&byte, 1) == 1)
            Q_EMIT received(int(byte));
    });

    struct sigaction action = {};
    action.sa_handler = &QuitSignals::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The default actions come back before the pipe is withdrawn, so that no signal is swallowed
    // by a handler with nowhere to write.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    activePipe.store(nullptr);
    delete m_notifier;
}

void QuitSignals::handle(int signal)
{
    if (const SignalPipe *pipe = activePipe.load())
        pipe->write(static_cast<unsigned char>(signal));
}
