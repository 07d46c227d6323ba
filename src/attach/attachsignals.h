#ifndef TALVOR_ATTACHSIGNALS_H
#define TALVOR_ATTACHSIGNALS_H

#include "signalpipe.h"

#include <QtCore/QObject>

class QSocketNotifier;

// Lets the host application's SIGINT and SIGTERM be noticed in its event loop without taking
// them over: a signal the host handles or ignores is left to it; one that would end the host
// is reported, and then, by reRaise(), ends it as it would have.
class AttachSignals : public QObject
{
    Q_OBJECT

public:
    explicit AttachSignals(QObject *parent = nullptr);
    ~AttachSignals() override;

    // Restores the default action of `signal` and raises it again: the host ends as if no
    // handler had been there. Async-signal-safe.
    static void reRaise(int signal);

Q_SIGNALS:
    void received(int signal);

private:
    Q_DISABLE_COPY(AttachSignals)

    static void handle(int signal);

    SignalPipe m_pipe;
    QSocketNotifier *m_notifier = nullptr;
};

#endif
