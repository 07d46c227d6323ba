#include "commitguard.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The commits under way, and two flags: an end waits for them, or the process is being ended.
constexpr int endPending = 1 << 30;
constexpr int endClosed = 1 << 29;
constexpr int countMask = endClosed - 1;

std::atomic<int> state{0};
std::atomic<CommitGuard::End> deferredEnd{nullptr};
std::atomic<int> deferredArgument{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<CommitGuard::End>::is_always_lock_free,
              "the guard is asked from signal handlers");

[[noreturn]] void waitForTheEnd()
{
    // Whoever closed the guard is ending the process.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

CommitGuard::CommitGuard()
{
    resume();
}

CommitGuard::~CommitGuard()
{
    if (!m_held)
        return;
    m_held = false;
    leave(true);
}

void CommitGuard::release()
{
    if (!m_held)
        return;
    m_held = false;
    leave(false);
}

void CommitGuard::resume()
{
    if (m_held)
        return;
    enter();
    m_held = true;
}

void CommitGuard::enter()
{
    int current = state.load();
    for (;;) {
        if (current & (endPending | endClosed))
            waitForTheEnd();
        if (state.compare_exchange_weak(current, current + 1))
            return;
    }
}

void CommitGuard::leave(bool committed)
{
    int current = state.load();
    bool endNow = false;
    for (;;) {
        // The last commit to end carries out the end that waited for it.
        endNow = (current & endPending) && (current & countMask) == 1;
        if (state.compare_exchange_weak(current, endNow ? endClosed : current - 1))
            break;
    }
    if (endNow) {
        if (const End end = deferredEnd.load())
            end(deferredArgument.load(), committed);
    }
}

bool CommitGuard::endNowOrDefer(End end, int argument)
{
    int current = state.load();
    for (;;) {
        if (current & endClosed)
            return true;
        if (current & endPending)
            return false;
        if ((current & countMask) == 0) {
            if (state.compare_exchange_weak(current, endClosed))
                return true;
            continue;
        }
        // Published before the flag that makes the committing thread read it.
        deferredEnd.store(end);
        deferredArgument.store(argument);
        if (state.compare_exchange_weak(current, current | endPending))
            return false;
    }
}

bool CommitGuard::closed()
{
    return state.load() & (endPending | endClosed);
}
