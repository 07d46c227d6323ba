#ifndef PERFOVERLAY_SIGNALWATCHER_H
#define PERFOVERLAY_SIGNALWATCHER_H

#include "signalpipe.h"

#include <QtCore/QObject>

#include <csignal>
#include <initializer_list>

class QSocketNotifier;

// Takes POSIX signals for the process and makes them a Qt signal: a handler installed with
// sigaction writes each signal's number into a self-pipe, and received() is emitted for it in
// the watcher's thread, from a notifier on the pipe's read end. A signal has one watcher at a
// time; while the handler runs, the watcher's other signals wait.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    // Which signals are taken; what is put back when the watcher goes is always the default
    // action, and only where the handler is still the watcher's.
    enum class Takeover {
        Always,      // whatever its action, ignored (as a script's background job starts) or not
        FromDefault, // only while the action is the default: one the application handles or ignores is its own
    };
    // Who reads the pipe.
    enum class Delivery {
        Received, // the watcher, which emits received()
        Owner,    // the watcher's owner, through pipe(): a thread of its own that polls it
    };
    // Runs in the handler, on whichever thread the signal interrupts, before the byte is
    // written; returns whether the signal is delivered. Must be async-signal-safe.
    using Filter = bool (*)(int signal);

    SignalWatcher(std::initializer_list<int> signalNumbers, Takeover takeover, QObject *parent = nullptr);
    SignalWatcher(std::initializer_list<int> signalNumbers, Takeover takeover, Filter filter, Delivery delivery,
                  QObject *parent = nullptr);
    ~SignalWatcher() override;

    // Whether `signal` was taken: the pipe could be made, no other watcher has the signal, and
    // the takeover allowed it.
    bool watches(int signal) const;
    bool watchesAny() const;
    // What the handler writes to: one byte, the signal's number, for each signal delivered.
    const SignalPipe &pipe() const { return m_pipe; }

Q_SIGNALS:
    // One for each signal delivered, in the order they came.
    void received(int signal);

private:
    Q_DISABLE_COPY(SignalWatcher)

    static void handle(int signal);
    void deliver();

    SignalPipe m_pipe;
    Filter m_filter;
    sigset_t m_watched;
    QSocketNotifier *m_notifier = nullptr;
};

#endif
