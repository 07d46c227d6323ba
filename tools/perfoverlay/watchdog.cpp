#include "watchdog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// The handler may only write to a descriptor; the watchdog's thread reads the other end.
// A byte of 0 wakes the thread to look at its deadline or to stop.
int signalPipe[2] = {-1, -1};

qint64 now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

sigset_t endSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void Watchdog::reserveEndSignals()
{
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Watchdog::releaseEndSignals()
{
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

Watchdog::Watchdog(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        // No thread to take the signals: they keep their default action.
        releaseEndSignals();
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = &Watchdog::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    m_thread = std::thread([this] { run(); });
}

Watchdog::~Watchdog()
{
    if (!m_thread.joinable())
        return;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    m_stopping.store(true);
    wake();
    m_thread.join();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void Watchdog::setDeadline(int ms)
{
    m_deadline.store(now() + qint64(ms) * 1000000);
    wake();
}

void Watchdog::alive()
{
    m_alive.store(now());
    wake();
}

void Watchdog::setForcedEndHook(std::function<void(const QString &)> hook)
{
    std::lock_guard<std::mutex> locker(m_hookMutex);
    m_hook = std::move(hook);
}

void Watchdog::beginFinishing()
{
    int expected = Running;
    if (m_state.compare_exchange_strong(expected, Finishing) || expected == Finishing)
        return;
    // The watchdog is writing the forced end's report and will end the process.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void Watchdog::handleSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void Watchdog::wake()
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void Watchdog::run()
{
    // The handler runs here, on a thread that always comes back to poll(), whatever the others do.
    releaseEndSignals();
    QString requested;    // the reason for the end asked for, once it has been
    qint64 graceEnd = 0;  // when a run asked to end must have begun to finish
    int signalCount = 0;
    const auto request = [&](const QString &reason) {
        requested = reason;
        graceEnd = now() + qint64(gracePeriodMs) * 1000000;
        m_endAsked.store(true);
        QMetaObject::invokeMethod(this, [this, reason] { Q_EMIT endRequested(reason); }, Qt::QueuedConnection);
    };

    for (;;) {
        if (!requested.isEmpty())
            graceEnd = std::max(graceEnd, m_alive.load() + qint64(gracePeriodMs) * 1000000);
        const qint64 deadline = requested.isEmpty() ? m_deadline.load() : graceEnd;
        int timeout = -1;
        if (deadline > 0)
            timeout = int(std::max<qint64>(0, std::min<qint64>((deadline - now()) / 1000000 + 1, 1 << 30)));
        pollfd descriptor = {signalPipe[0], POLLIN, 0};
        if (::poll(&descriptor, 1, timeout) > 0) {
            char bytes[16];
            const ssize_t count = ::read(signalPipe[0], bytes, sizeof bytes);
            for (ssize_t i = 0; i < count; ++i) {
                if (bytes[i] == 0)
                    continue;
                const QString name = bytes[i] == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
                if (++signalCount > 1)
                    endByForce(name, QStringLiteral("a second %1; ending at once").arg(name));
                if (requested.isEmpty())
                    request(name);
            }
        }
        if (m_stopping.load())
            return;
        const qint64 time = now();
        if (requested.isEmpty()) {
            const qint64 end = m_deadline.load();
            if (end > 0 && time >= end)
                request(QStringLiteral("duration"));
        } else if (time >= graceEnd && m_state.load() == Running) {
            endByForce(requested, QStringLiteral("the scene did not stop within %1 ms of being asked to (%2); ending it at once")
                                          .arg(gracePeriodMs)
                                          .arg(requested));
        }
    }
}

void Watchdog::endByForce(const QString &reason, const QString &why)
{
    std::fprintf(stderr, "perfoverlay: %s\n", qPrintable(why));
    int expected = Running;
    if (m_state.compare_exchange_strong(expected, Forced)) {
        std::lock_guard<std::mutex> locker(m_hookMutex);
        if (m_hook)
            m_hook(reason);
    }
    // Nothing more runs: not the blocked thread, not the destructors it would have run.
    ::_exit(forcedExitCode);
}
