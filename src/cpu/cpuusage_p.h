#ifndef TVX_CPUUSAGE_P_H
#define TVX_CPUUSAGE_P_H

#include <QtCore/qglobal.h>

#include <sys/times.h>

// Where the CPU usage item reads the machine: the online processor count and the
// process times. Tests point these elsewhere to reach values no real process gives.
struct TVXCpuUsageSystem
{
    static long (*onlineProcessors)();
    static clock_t (*times)(struct tms *buffer);

    // The idle rule: no frame for 80 % of the interval, nor for a few frames of the screen,
    // so that intervals shorter than a frame do not stop a window that keeps rendering.
    static bool isIdle(qint64 sinceLatestFrame, int interval, double frameInterval)
    {
        return double(sinceLatestFrame) >= qMax(0.8 * double(interval), idleFrames * frameInterval);
    }

    // Frame intervals without a frame after which a window counts as idle.
    static constexpr double idleFrames = 3.0;
};

#endif
