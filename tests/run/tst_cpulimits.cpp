// The processors a process may use, read from stand-ins for /proc/self and the cgroup files.
#include "cpulimits.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// Takes the place of the real affinity query: a fixed count lets quota() expect the same answer on
// any machine.
int threeCpus()
{
    return 3;
}

// False when the file can't be opened or is written only in part; empty content passes, as 0 bytes
// written equals its size.
bool writeFile(const QString &path, const QByteArray &content)
{
    // QFile::open() makes no directories, so the file's parents have to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A mountinfo line of a cgroup hierarchy: its root in the hierarchy, where, and what.
QByteArray mountLine(const char *root, const char *point, const char *type, const char *options)
{
    // The type fills two fields after the dash, the second being the mount source. For v2 this
    // gives "40 32 0:39 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw".
    return QByteArray("40 32 0:39 ") + root + ' ' + point + " rw,relatime - " + type + ' ' + type + ' ' + options + '\n';
}

using Files = QMap<QString, QByteArray>;

} // namespace

// Reading and arithmetic are tested apart: quota() goes through files in a temporary tree,
// available() through fields set by hand. Qt Test runs each slot once for every row of the slot of
// the same name ending in _data.
class TestCpuLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quota_data();
    void quota();
    void available_data();
    void available();
};

void TestCpuLimits::quota_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<double>("quota");

    // The mount points are absolute, as the kernel writes them, while the file keys below are
    // relative, so that they land under the temporary root.
    const QByteArray v2 = mountLine("/", "/sys/fs/cgroup", "cgroup2", "rw");
    const QByteArray v1 = mountLine("/", "/sys/fs/cgroup/cpu,cpuacct", "cgroup", "rw,cpu,cpuacct");
    // 150000 µs of processor time in each period of 100000 µs: 1.5 CPUs.
    QTest::newRow("v2, one and a half CPUs")
            << Files{{"proc/self/cgroup", "0::/app.slice/run.scope\n"}, {"proc/self/mountinfo", v2},
                     {"sys/fs/cgroup/app.slice/run.scope/cpu.max", "150000 100000\n"}}
            << 1.5;
    // The word "max" stands where a number would, and -1 is expected for no quota.
    QTest::newRow("v2, no quota") << Files{{"proc/self/cgroup", "0::/app.slice\n"}, {"proc/self/mountinfo", v2},
                                           {"sys/fs/cgroup/app.slice/cpu.max", "max 100000\n"}}
                                  << -1.0;
    // A parent's quota limits every cgroup below it.
    QTest::newRow("v2, the parent's is tighter")
            << Files{{"proc/self/cgroup", "0::/outer/inner\n"}, {"proc/self/mountinfo", v2},
                     {"sys/fs/cgroup/outer/inner/cpu.max", "400000 100000\n"}, {"sys/fs/cgroup/outer/cpu.max", "50000 100000\n"}}
            << 0.5;
    // In a cgroup namespace the process's own cgroup is the root of what is mounted.
    QTest::newRow("v2, a container's own root")
            << Files{{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", v2}, {"sys/fs/cgroup/cpu.max", "200000 100000\n"}}
            << 2.0;
    // Version 1 keeps quota and period in two files. Of three hierarchies listed, the one with the
    // cpu controller leads to /build: 200000 / 100000 = 2.
    QTest::newRow("v1, two CPUs")
            << Files{{"proc/self/cgroup", "4:memory:/x\n3:cpu,cpuacct:/build\n0::/\n"}, {"proc/self/mountinfo", v1},
                     {"sys/fs/cgroup/cpu,cpuacct/build/cpu.cfs_quota_us", "200000\n"},
                     {"sys/fs/cgroup/cpu,cpuacct/build/cpu.cfs_period_us", "100000\n"}}
            << 2.0;
    // A quota of -1 means unlimited here and must not be divided by the period, which would give
    // -0.00001.
    QTest::newRow("v1, no quota")
            << Files{{"proc/self/cgroup", "3:cpu,cpuacct:/\n"}, {"proc/self/mountinfo", v1},
                     {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}
            << -1.0;
    // A hierarchy mounted from below its root reaches only what lies under that.
    QTest::newRow("v1 mounted from a sub-group")
            << Files{{"proc/self/cgroup", "3:cpu:/docker/abc\n"},
                     {"proc/self/mountinfo", mountLine("/docker/abc", "/sys/fs/cgroup/cpu", "cgroup", "rw,cpu")},
                     {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "25000\n"}, {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}}
            << 0.25;
    // These files would yield 1.0 if they were read, so the row fails should the controller be
    // ignored.
    QTest::newRow("a memory hierarchy holds no CPU quota")
            << Files{{"proc/self/cgroup", "4:memory:/x\n"}, {"proc/self/mountinfo", mountLine("/", "/sys/fs/cgroup/memory", "cgroup", "rw,memory")},
                     {"sys/fs/cgroup/memory/x/cpu.cfs_quota_us", "100000\n"}, {"sys/fs/cgroup/memory/x/cpu.cfs_period_us", "100000\n"}}
            << -1.0;
    QTest::newRow("nothing readable") << Files{} << -1.0;
    // Text that is no number has to count as no quota, not as a quota of zero.
    QTest::newRow("garbage") << Files{{"proc/self/cgroup", "0::/a\n"}, {"proc/self/mountinfo", v2}, {"sys/fs/cgroup/a/cpu.max", "lots\n"}}
                             << -1.0;
}

void TestCpuLimits::quota()
{
    QFETCH(Files, files);
    QFETCH(double, quota);
    // A new directory for each row, so that no file of an earlier row is found.
    QTemporaryDir root;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(writeFile(root.filePath(it.key()), it.value()));
    CpuLimits::Sources sources;
    sources.affinityCount = threeCpus;
    sources.root = root.path();
    const CpuLimits limits = CpuLimits::read(sources);
    QCOMPARE(limits.quota, quota);
    // Holds in every row, the empty and the garbled ones included: what the files say leaves the
    // affinity alone.
    QCOMPARE(limits.affinity, 3);
}

// The smallest of the three figures is expected, where -1 for affinity or quota means no limit
// from that side.
void TestCpuLimits::available_data()
{
    QTest::addColumn<int>("affinity");
    QTest::addColumn<double>("quota");
    QTest::addColumn<int>("online");
    QTest::addColumn<double>("available");

    QTest::newRow("nothing limits") << -1 << -1.0 << 8 << 8.0;
    QTest::newRow("affinity") << 2 << -1.0 << 8 << 2.0;
    // min(4, 1.5, 8) = 1.5: the fraction is kept, not rounded to whole processors.
    QTest::newRow("quota under affinity") << 4 << 1.5 << 8 << 1.5;
    QTest::newRow("quota above every processor") << -1 << 32.0 << 8 << 8.0;
    // With no limit and a count of 0 the answer is still one processor, never zero.
    QTest::newRow("no processor counted") << -1 << -1.0 << 0 << 1.0;
}

void TestCpuLimits::available()
{
    QFETCH(int, affinity);
    QFETCH(double, quota);
    QFETCH(int, online);
    QFETCH(double, available);
    CpuLimits limits;
    limits.affinity = affinity;
    limits.quota = quota;
    QCOMPARE(limits.available(online), available);
}

QTEST_GUILESS_MAIN(TestCpuLimits)
#include "tst_cpulimits.moc"
