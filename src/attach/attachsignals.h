#ifndef TALVOR_ATTACHSIGNALS_H
#define TALVOR_ATTACHSIGNALS_H

#include "signalwatcher.h"

// Lets the host application's SIGINT and SIGTERM be noticed in its event loop without taking
// them over: a signal the host handles or ignores is left to it; one that would end the host
// is reported, and then, by reRaise(), ends it as it would have. A second one ends it at once.
class AttachSignals : public SignalWatcher
{
    Q_OBJECT

public:
    explicit AttachSignals(QObject *parent = nullptr);
    ~AttachSignals() override;

    // Restores the default action of `signal` and raises it again: the host ends as if no
    // handler had been there. Async-signal-safe.
    static void reRaise(int signal);

private:
    Q_DISABLE_COPY(AttachSignals)

    static bool firstOnly(int signal);
};

#endif
