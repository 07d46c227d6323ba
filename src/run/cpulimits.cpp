#include "cpulimits.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QVector>

#include <algorithm>
#include <sched.h>

namespace {

int systemAffinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    return CPU_COUNT(&set);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Kernel files report no size: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Mount
{
    QByteArray root;        // the part of the hierarchy mounted there
    QString point;          // where, under the sources' root
    bool unified = false;   // cgroup2, else a v1 hierarchy with the cpu controller
};

// The cgroup hierarchies that can hold a CPU quota, from /proc/self/mountinfo.
QVector<Mount> cpuMounts(const QString &root)
{
    QVector<Mount> mounts;
    for (const QByteArray &line : readFile(root + QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const int separator = line.indexOf(" - ");
        if (separator < 0)
            continue;
        const QList<QByteArray> fields = line.left(separator).split(' ');
        const QList<QByteArray> tail = line.mid(separator + 3).split(' ');
        if (fields.size() < 5 || tail.size() < 3)
            continue;
        Mount mount;
        mount.root = fields.at(3);
        mount.point = QDir::cleanPath(root + QLatin1Char('/') + QString::fromUtf8(fields.at(4)));
        if (tail.at(0) == "cgroup2") {
            mount.unified = true;
        } else if (tail.at(0) != "cgroup" || !tail.at(2).split(',').contains("cpu")) {
            continue;
        }
        mounts.append(mount);
    }
    return mounts;
}

// The quota in CPUs of one cgroup directory; -1 for none.
double quotaAt(const QString &directory, bool unified)
{
    bool quotaOk = false;
    bool periodOk = false;
    double quota = 0;
    double period = 0;
    if (unified) {
        // "max 100000", or "150000 100000".
        const QList<QByteArray> fields = readFile(directory + QStringLiteral("/cpu.max")).simplified().split(' ');
        if (fields.size() != 2)
            return -1;
        quota = fields.at(0).toDouble(&quotaOk);
        period = fields.at(1).toDouble(&periodOk);
    } else {
        quota = readFile(directory + QStringLiteral("/cpu.cfs_quota_us")).trimmed().toDouble(&quotaOk);
        period = readFile(directory + QStringLiteral("/cpu.cfs_period_us")).trimmed().toDouble(&periodOk);
    }
    if (!quotaOk || !periodOk || quota <= 0 || period <= 0)
        return -1;
    return quota / period;
}

// The tightest quota of the cgroup at `path` in the hierarchy mounted as `mount`, and of every
// cgroup above it there: each limits all that lies below it.
double quotaOf(const Mount &mount, QByteArray path)
{
    if (mount.root != "/") {
        // Only the part below the mounted root can be reached through this mount.
        if (path != mount.root && !path.startsWith(mount.root + '/'))
            return -1;
        path = path.mid(mount.root.size());
    }
    double tightest = -1;
    QString directory = QDir::cleanPath(mount.point + QLatin1Char('/') + QString::fromUtf8(path));
    while (true) {
        const double quota = quotaAt(directory, mount.unified);
        if (quota > 0 && (tightest < 0 || quota < tightest))
            tightest = quota;
        if (directory.size() <= mount.point.size())
            break;
        directory = QDir::cleanPath(directory + QStringLiteral("/.."));
    }
    return tightest;
}

} // namespace

CpuLimits CpuLimits::read()
{
    Sources sources;
    sources.affinityCount = systemAffinityCount;
    return read(sources);
}

CpuLimits CpuLimits::read(const Sources &sources)
{
    CpuLimits limits;
    limits.affinity = sources.affinityCount ? sources.affinityCount() : -1;
    if (limits.affinity <= 0)
        limits.affinity = -1;

    // "0::/path" for cgroup v2, "N:cpu,cpuacct:/path" for a v1 hierarchy with the controller.
    QByteArray unifiedPath;
    QByteArray cpuPath;
    for (const QByteArray &line : readFile(sources.root + QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const int first = line.indexOf(':');
        const int second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray path = line.mid(second + 1);
        if (controllers.isEmpty() && line.left(first) == "0")
            unifiedPath = path;
        else if (controllers.split(',').contains("cpu"))
            cpuPath = path;
    }
    for (const Mount &mount : cpuMounts(sources.root)) {
        const QByteArray &path = mount.unified ? unifiedPath : cpuPath;
        if (path.isEmpty())
            continue;
        const double quota = quotaOf(mount, path);
        if (quota > 0 && (limits.quota < 0 || quota < limits.quota))
            limits.quota = quota;
    }
    return limits;
}

double CpuLimits::available(int online) const
{
    double result = std::max(1, online);
    if (affinity > 0)
        result = std::min(result, double(affinity));
    if (quota > 0)
        result = std::min(result, quota);
    return result;
}
