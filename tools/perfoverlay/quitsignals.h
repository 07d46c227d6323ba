#ifndef PERFOVERLAY_QUITSIGNALS_H
#define PERFOVERLAY_QUITSIGNALS_H

#include "signalpipe.h"

#include <QtCore/QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal, so that an interrupted run still ends properly.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    // SIGINT or SIGTERM.
    void received(int signal);

private:
    Q_DISABLE_COPY(QuitSignals)

    static void handle(int signal);

    SignalPipe m_pipe;
    QSocketNotifier *m_notifier = nullptr;
};

#endif
