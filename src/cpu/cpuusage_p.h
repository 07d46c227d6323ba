#ifndef TVX_CPUUSAGE_P_H
#define TVX_CPUUSAGE_P_H

#include <sys/times.h>

// Where the CPU usage item reads the machine: the online processor count and the
// process times. Tests point these elsewhere to reach values no real process gives.
struct TVXCpuUsageSystem
{
    static long (*onlineProcessors)();
    static clock_t (*times)(struct tms *buffer);
};

#endif
