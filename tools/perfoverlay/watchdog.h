#ifndef PERFOVERLAY_WATCHDOG_H
#define PERFOVERLAY_WATCHDOG_H

#include "signalwatcher.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// Ends a run even when its GUI thread is blocked. SIGINT, SIGTERM and the run's deadline are
// watched on a thread of its own: the first of them asks the GUI thread for a clean end
// (endRequested). If the GUI thread has neither begun to finish nor shown a sign of life
// (alive()) for gracePeriodMs since, or at a second signal, the process ends at once, after the
// forced-end hook has written what it can; while the GUI thread puts its outputs in place, that
// end waits for them (CommitGuard).
class Watchdog : public QObject
{
    Q_OBJECT

public:
    static constexpr int gracePeriodMs = 3000;
    // The exit status of a run ended by force.
    static constexpr int forcedExitCode = 3;

    // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts, until
    // a watchdog's thread takes them; call before any other thread starts. Blocked, they wait
    // for it even in a process started with them ignored (as a script's background job is).
    static void reserveEndSignals();
    // Unblocks them again in the calling thread, for a run that has no watchdog.
    static void releaseEndSignals();

    explicit Watchdog(QObject *parent = nullptr);
    ~Watchdog() override;

    // Asks for an end `ms` from now, replacing an earlier deadline; too late once an end has
    // been asked for.
    void setDeadline(int ms);
    // Runs on the watchdog's thread, just before a forced end, with the reason for the end.
    // It must read only what other threads publish for it.
    void setForcedEndHook(std::function<void(const QString &reason)> hook);
    // Called on the GUI thread as it begins to write its outputs: from then on only a second
    // signal ends the process. Never returns if the process is already being ended by force.
    void beginFinishing();
    // Called on the GUI thread once its outputs are written and the exit code decided: an end
    // by force from then on ends the process with that code.
    void finished(int exitCode);
    // Called by the GUI thread between the long steps of a start-up: it is still making progress.
    void alive();
    // Whether an end has been asked for, from any thread.
    bool endAsked() const { return m_endAsked.load(); }

Q_SIGNALS:
    // Emitted on the GUI thread: "SIGINT", "SIGTERM" or "duration".
    void endRequested(const QString &reason);

private Q_SLOTS:
    void deliverEndRequest();

private:
    Q_DISABLE_COPY(Watchdog)

    enum State { Running, Finishing, Forced };

    void run();
    void wake();
    // `why` is said on standard error first. Returns only when the end waits for the GUI
    // thread's outputs to be put in place.
    void endByForce(const QString &reason, const QString &why);

    // SIGINT and SIGTERM, whatever their action, read by the thread: the handler writes the
    // signal's number; a byte of 0 wakes the thread to look at its deadline or to stop. The
    // default actions come back only once the thread is gone.
    SignalWatcher m_signals;
    std::thread m_thread;
    std::atomic<int> m_state{Running};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_endAsked{false};
    std::atomic<qint64> m_deadline{0}; // steady clock, ns; 0 for none
    std::atomic<qint64> m_alive{0};    // steady clock, ns: the GUI thread's last sign of life
    std::atomic<int> m_exitCode{-1};   // the one the run decided, once it has
    std::atomic<int> m_endReason{0};   // the end asked for: its signal, or -1 for the deadline
    std::mutex m_hookMutex;
    std::function<void(const QString &)> m_hook;
};

#endif
