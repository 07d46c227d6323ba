#include "attachsignals.h"

#include "commitguard.h"

#include <atomic>
#include <csignal>

namespace {

// The signals taken since the handlers were installed: the first is reported, a second ends
// the host.
std::atomic<int> taken{0};

// A second signal held off while the outputs were put in place.
void endHeldOff(int signal, bool)
{
    AttachSignals::reRaise(signal);
}

} // namespace

AttachSignals::AttachSignals(QObject *parent)
    : SignalWatcher({SIGINT, SIGTERM}, Takeover::FromDefault, &AttachSignals::firstOnly, Delivery::Received, parent)
{
}

AttachSignals::~AttachSignals() = default;

void AttachSignals::reRaise(int signal)
{
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool AttachSignals::firstOnly(int signal)
{
    // A second signal while the first is handled ends the host at once, but not half way through
    // putting the outputs in place: then as soon as they are.
    if (taken.fetch_add(1) == 0)
        return true;
    if (CommitGuard::endNowOrDefer(&endHeldOff, signal))
        reRaise(signal);
    return false;
}
