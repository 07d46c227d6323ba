#ifndef TVX_CPUUSAGE_P_H
#define TVX_CPUUSAGE_P_H

#include <sys/times.h>

// Where the CPU usage item reads the machine: the online processor count and the
// process times. Tests point these elsewhere to reach values no real process gives.
struct TVXCpuUsageSystem
{
    static long (*onlineProcessors)();
    static clock_t (*times)(struct tms *buffer);

    // The idle rule: a latest frame with 80 % or more of the interval still to run.
    static bool isIdle(int remainingTimeAtFrame, int interval)
    {
        return double(remainingTimeAtFrame) >= 0.8 * double(interval);
    }
};

#endif
