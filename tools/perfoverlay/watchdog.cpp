#include "watchdog.h"

#include "commitguard.h"
#include "reportformat.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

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
    , m_signals({SIGINT, SIGTERM}, SignalWatcher::Takeover::Always, nullptr, SignalWatcher::Delivery::Owner)
{
    if (!m_signals.watchesAny()) {
        // No thread to take the signals: they keep their default action.
        releaseEndSignals();
        return;
    }
    m_thread = std::thread([this] { run(); });
}

Watchdog::~Watchdog()
{
    if (!m_thread.joinable())
        return;
    m_stopping.store(true);
    wake();
    m_thread.join();
    // m_signals, destroyed after this, puts the default actions back only now: with the thread
    // that took them gone, a late signal waits, blocked, and the run ends with the exit code it
    // decided, instead of being killed by it.
}

void Watchdog::setDeadline(int ms)
{
    m_deadline.store(now() + qint64(ms) * 1000000);
    wake();
}

void Watchdog::finished(int exitCode)
{
    m_exitCode.store(exitCode);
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

void Watchdog::deliverEndRequest()
{
    const int reason = m_endReason.load();
    Q_EMIT endRequested(reason == SIGINT ? ReportFormat::EndReason::sigint
                        : reason == SIGTERM ? ReportFormat::EndReason::sigterm : ReportFormat::EndReason::duration);
}

void Watchdog::wake()
{
    m_signals.pipe().write(0);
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
        m_endReason.store(reason == ReportFormat::EndReason::sigint ? SIGINT : reason == ReportFormat::EndReason::sigterm ? SIGTERM : -1);
        m_endAsked.store(true);
        // Only the atomic crosses to the GUI thread, which makes the reason's text itself.
        QMetaObject::invokeMethod(this, "deliverEndRequest", Qt::QueuedConnection);
    };

    for (;;) {
        if (!requested.isEmpty())
            graceEnd = std::max(graceEnd, m_alive.load() + qint64(gracePeriodMs) * 1000000);
        const qint64 deadline = requested.isEmpty() ? m_deadline.load() : graceEnd;
        int timeout = -1;
        if (deadline > 0)
            timeout = int(std::max<qint64>(0, std::min<qint64>((deadline - now()) / 1000000 + 1, 1 << 30)));
        pollfd descriptor = {m_signals.pipe().readDescriptor(), POLLIN, 0};
        if (::poll(&descriptor, 1, timeout) > 0) {
            unsigned char bytes[16];
            const qsizetype count = m_signals.pipe().read(bytes, sizeof bytes);
            for (qsizetype i = 0; i < count; ++i) {
                if (bytes[i] == 0)
                    continue;
                const QString name = bytes[i] == SIGINT ? ReportFormat::EndReason::sigint : ReportFormat::EndReason::sigterm;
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
                request(ReportFormat::EndReason::duration);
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
        // The GUI thread has not begun to write: it never will, and the hook writes instead.
        std::lock_guard<std::mutex> locker(m_hookMutex);
        if (m_hook)
            m_hook(reason);
        // Nothing more runs: not the blocked thread, not the destructors it would have run.
        ::_exit(forcedExitCode);
    }
    // The GUI thread is writing. Files it has begun to put in place are all put there first,
    // and then the GUI thread ends the process (SceneRunner::finish); else nothing is replaced,
    // or everything already was.
    const auto endHeldOff = [](int, bool committed) {
        if (!committed)
            ::_exit(forcedExitCode);
    };
    if (CommitGuard::endNowOrDefer(endHeldOff, 0)) {
        const int decided = m_exitCode.load();
        ::_exit(decided >= 0 ? decided : forcedExitCode);
    }
}
