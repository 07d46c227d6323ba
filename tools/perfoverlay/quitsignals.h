#ifndef PERFOVERLAY_QUITSIGNALS_H
#define PERFOVERLAY_QUITSIGNALS_H

#include "signalwatcher.h"

// Turns SIGINT and SIGTERM into a Qt signal, whatever their action was, so that an interrupted
// run still ends properly.
class QuitSignals : public SignalWatcher
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

private:
    Q_DISABLE_COPY(QuitSignals)
};

#endif
