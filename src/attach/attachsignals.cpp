#include "attachsignals.h"

#include "commitguard.h"

#include <QtCore/QSocketNotifier>

#include <atomic>
#include <csignal>

namespace {

// The pipe the handler writes to, while an AttachSignals has its handlers installed.
std::atomic<const SignalPipe *> activePipe{nullptr};
// The signals taken since the handlers were installed: the first is reported, a second ends
// the host.
std::atomic<int> taken{0};
bool installed[2] = {false, false};
constexpr int watched[2] = {SIGINT, SIGTERM};

// A second signal held off while the outputs were put in place.
void endHeldOff(int signal, bool)
{
    AttachSignals::reRaise(signal);
}

} // namespace

AttachSignals::AttachSignals(QObject *parent)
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

    for (int i = 0; i < 2; ++i) {
        struct sigaction previous = {};
        if (sigaction(watched[i], nullptr, &previous) != 0)
            continue;
        // Only a signal that would end the host untouched is watched.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL) {
            struct sigaction action = {};
            action.sa_handler = &AttachSignals::handle;
            sigemptyset(&action.sa_mask);
            for (int other : watched)
                sigaddset(&action.sa_mask, other);
            action.sa_flags = SA_RESTART;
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
    activePipe.store(nullptr);
    delete m_notifier;
}

void AttachSignals::reRaise(int signal)
{
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void AttachSignals::handle(int signal)
{
    // A second signal while the first is handled ends the host at once, but not half way through
    // putting the outputs in place: then as soon as they are.
    if (taken.fetch_add(1) > 0) {
        if (CommitGuard::endNowOrDefer(&endHeldOff, signal))
            reRaise(signal);
        return;
    }
    // The pipe keeps the host's errno as the interrupted code had it.
    if (const SignalPipe *pipe = activePipe.load())
        pipe->write(static_cast<unsigned char>(signal));
}
