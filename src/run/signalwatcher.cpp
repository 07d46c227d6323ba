#include "signalwatcher.h"

#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>

#include <atomic>
#include <cerrno>

namespace {

// The watcher of each signal, which the handler writes for; null while no watcher has it.
std::atomic<const SignalWatcher *> owners[NSIG];
static_assert(std::atomic<const SignalWatcher *>::is_always_lock_free, "read in a signal handler");

bool isDefaultAction(int signal)
{
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
}

} // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, Takeover takeover, QObject *parent)
    : SignalWatcher(signalNumbers, takeover, nullptr, Delivery::Received, parent)
{
}

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, Takeover takeover, Filter filter,
                             Delivery delivery, QObject *parent)
    : QObject(parent)
    , m_filter(filter)
{
    sigemptyset(&m_watched);
    if (!m_pipe.isValid())
        return;
    struct sigaction action = {};
    action.sa_handler = &SignalWatcher::handle;
    sigemptyset(&action.sa_mask);
    for (int signal : signalNumbers)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : signalNumbers) {
        if (signal <= 0 || signal >= NSIG)
            continue;
        // Claimed before the handler is installed, so that it finds its watcher at once.
        const SignalWatcher *none = nullptr;
        if (!owners[signal].compare_exchange_strong(none, this))
            continue;
        if ((takeover == Takeover::Always || isDefaultAction(signal)) && sigaction(signal, &action, nullptr) == 0)
            sigaddset(&m_watched, signal);
        else
            owners[signal].store(nullptr);
    }
    if (delivery == Delivery::Received && watchesAny()) {
        m_notifier = new QSocketNotifier(m_pipe.readDescriptor(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::deliver);
    }
}

SignalWatcher::~SignalWatcher()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!watches(signal))
            continue;
        struct sigaction current = {};
        // Put back only what is still ours.
        if (sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
                && current.sa_handler == &SignalWatcher::handle)
            std::signal(signal, SIG_DFL);
        owners[signal].store(nullptr);
    }
}

bool SignalWatcher::watches(int signal) const
{
    return signal > 0 && signal < NSIG && sigismember(&m_watched, signal) == 1;
}

bool SignalWatcher::watchesAny() const
{
    return !sigisemptyset(&m_watched);
}

void SignalWatcher::handle(int signal)
{
    // The interrupted code finds errno as it left it, whatever the filter calls.
    const int saved = errno;
    const SignalWatcher *watcher = owners[signal].load();
    if (watcher && (!watcher->m_filter || watcher->m_filter(signal)))
        watcher->m_pipe.write(static_cast<unsigned char>(signal));
    errno = saved;
}

void SignalWatcher::deliver()
{
    unsigned char bytes[64];
    const qsizetype count = m_pipe.read(bytes, sizeof bytes);
    // Signals that came together are delivered together, one by one: two toggles leave what
    // they toggle as it was, with no frame between them. A receiver may delete the watcher.
    const QPointer<SignalWatcher> alive(this);
    for (qsizetype i = 0; i < count && alive; ++i)
        Q_EMIT received(int(bytes[i]));
}
