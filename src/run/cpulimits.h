#ifndef PERFOVERLAY_CPULIMITS_H
#define PERFOVERLAY_CPULIMITS_H

#include <QtCore/QString>

// The processors a process may use: those its affinity mask allows, and what the CPU quota of
// its control group (cgroup v2 cpu.max, v1 cpu.cfs_quota_us) gives it, in CPUs.
struct CpuLimits
{
    // Where the limits are read: the system's, or a test's stand-ins.
    struct Sources
    {
        // CPUs in the affinity mask; -1 when it cannot be read.
        int (*affinityCount)() = nullptr;
        // The directory that stands for "/" when /proc/self and the cgroup files are read.
        QString root = QStringLiteral("/");
    };

    int affinity = -1;  // CPUs in the affinity mask; -1 unknown
    double quota = -1;  // CPUs the quota allows over a period (1.5: one and a half); -1 none

    // This process's limits now.
    static CpuLimits read();
    static CpuLimits read(const Sources &sources);

    // How many of `online` processors the process can keep busy: the least of the three.
    double available(int online) const;
};

#endif
