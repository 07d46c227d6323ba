/*
 * Puts functions that answer from static variables in place of the two that TVXCpuUsageSystem
 * holds as pointers, so a test decides how much time passes and how much of it is CPU time. A test
 * creates a FakeSystemScope, then moves time on with advance(). The clock and CPU times carry over
 * from one scope to the next; only the processor count and `fail` are set anew.
 */
#ifndef TVX_TESTS_FAKESYSTEM_H
#define TVX_TESTS_FAKESYSTEM_H

#include "cpuusage_p.h"

#include <utility>

// A process whose clock and CPU times the test sets.
struct FakeSystem
{
    static inline long processors = 4;
    static inline clock_t clock = 1000;
    static inline clock_t utime = 0;
    static inline clock_t stime = 0;
    static inline bool fail = false;

    static long onlineProcessors() { return processors; }
    static clock_t times(struct tms *buffer)
    {
        if (fail)
            return clock_t(-1);
        buffer->tms_utime = utime;
        buffer->tms_stime = stime;
        buffer->tms_cutime = 1000000; // children's times must not count
        buffer->tms_cstime = 1000000;
        return clock;
    }
    static void advance(clock_t elapsed, clock_t user, clock_t system = 0)
    {
        clock += elapsed;
        utime += user;
        stime += system;
    }
};

// Uses the fake process for as long as it lives.
struct FakeSystemScope
{
    explicit FakeSystemScope(long processors = 4)
    {
        FakeSystem::processors = processors;
        FakeSystem::fail = false;
        TVXCpuUsageSystem::onlineProcessors = FakeSystem::onlineProcessors;
        TVXCpuUsageSystem::times = FakeSystem::times;
    }
    ~FakeSystemScope()
    {
        TVXCpuUsageSystem::onlineProcessors = saved.first;
        TVXCpuUsageSystem::times = saved.second;
    }
    // Initialised before the constructor's body replaces the pointers, so it holds the earlier
    // ones; nested scopes thus restore each other in turn.
    std::pair<long (*)(), clock_t (*)(struct tms *)> saved{TVXCpuUsageSystem::onlineProcessors, TVXCpuUsageSystem::times};
};

#endif
