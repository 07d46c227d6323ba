#include "attachsignals.h"

#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler may only write to a descriptor; the event loop reads the other end.
int signalSockets[2] = {-1, -1};
bool installed[2] = {false, false};
constexpr int watched[2] = {SIGINT, SIGTERM};

} // namespace

AttachSignals::AttachSignals(QObject *parent)
    : QObject(parent)
{
    if (signalSockets[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    // A handler never blocks, even when the event loop has stopped reading.
    ::fcntl(signalSockets[0], F_SETFL, ::fcntl(signalSockets[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte;
        if (::read(signalSockets[1], &byte, 1) == 1)
            Q_EMIT received(int(byte));
    });

    for (int i = 0; i < 2; ++i) {
        struct sigaction previous = {};
        if (sigaction(watched[i], nullptr, &previous) != 0)
            continue;
        // Only a signal that would end the host untouched is watched.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL) {
            struct sigaction action = {};
            action.sa_handler = &AttachSignals::handle;
            sigemptyset(&action.sa_mask);
            // A second signal while the first is handled ends the host at once.
            action.sa_flags = SA_RESTART | SA_RESETHAND;
            installed[i] = sigaction(watched[i], &action, nullptr) == 0;
        }
    }
}

AttachSignals::~AttachSignals()
{
    if (!m_notifier)
        return;
    for (int i = 0; i < 2; ++i) {
        struct sigaction current = {};
        // Put back only what is still ours.
        if (installed[i] && sigaction(watched[i], nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
                && current.sa_handler == &AttachSignals::handle)
            std::signal(watched[i], SIG_DFL);
        installed[i] = false;
    }
    delete m_notifier;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

void AttachSignals::reRaise(int signal)
{
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void AttachSignals::handle(int signal)
{
    // The host's errno is left as the interrupted code had it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = saved;
}
