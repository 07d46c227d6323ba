/*
 * Only configures SignalWatcher with two signals and Takeover::Always; the watching is inherited.
 */
#include "quitsignals.h"

QuitSignals::QuitSignals(QObject *parent)
    : SignalWatcher({SIGINT, SIGTERM}, Takeover::Always, parent)
{
}

QuitSignals::~QuitSignals() = default;
