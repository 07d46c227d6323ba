// The frame counter that the fresh-process benchmark preloads: a child of this test preloads
// it and "swaps" in a pattern whose figures are known by construction (each interval at least
// 10 ms of sleep, 2 ms of CPU and four fresh pages), so that every figure the counter writes
// is checked against a lower or upper bound that load cannot break. No display is needed: the
// child links no OpenGL, so the counter finds no real swap behind its own and only counts.
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <dlfcn.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double warmupS = 0.2;
constexpr double measureS = 0.6;
constexpr qint64 intervalNs = 10000000;
constexpr qint64 cpuNs = 2000000;
constexpr int pages = 4;

qint64 nowNs(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

using Swap = void (*)(void *, unsigned long);
using Lookup = void *(*)(const unsigned char *);

// The child: `how` is linked (the symbol, as Qt calls it), lookup (through
// glXGetProcAddress) or still (one swap, then asleep past the window's end).
int child(const QByteArray &how)
{
    Swap swap = nullptr;
    if (how == "lookup") {
        const auto lookup = reinterpret_cast<Lookup>(dlsym(RTLD_DEFAULT, "glXGetProcAddressARB"));
        swap = lookup ? reinterpret_cast<Swap>(lookup(reinterpret_cast<const unsigned char *>("glXSwapBuffers"))) : nullptr;
    } else {
        swap = reinterpret_cast<Swap>(dlsym(RTLD_DEFAULT, "glXSwapBuffers"));
    }
    if (!swap)
        return 3;
    swap(nullptr, 0);
    // Tells the test that the counter's clock has started.
    if (write(STDOUT_FILENO, "s", 1) != 1)
        return 5;
    if (how == "still") {
        const timespec rest{3, 0};
        nanosleep(&rest, nullptr);
        return 0;
    }
    const long page = sysconf(_SC_PAGESIZE);
    for (;;) {
        const timespec rest{0, long(intervalNs)};
        nanosleep(&rest, nullptr);
        const qint64 start = nowNs(CLOCK_THREAD_CPUTIME_ID);
        while (nowNs(CLOCK_THREAD_CPUTIME_ID) - start < cpuNs) {
        }
        void *memory = mmap(nullptr, size_t(pages * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return 4;
        for (int i = 0; i < pages; ++i)
            static_cast<volatile char *>(memory)[i * page] = 1;
        munmap(memory, size_t(pages * page));
        swap(nullptr, 0);
    }
}

} // namespace

class TestSwapCounter : public QObject
{
    Q_OBJECT

private slots:
    void figures_data();
    void figures();

private:
    QJsonObject run(const QByteArray &how, int stopAfterMs);
};

QJsonObject TestSwapCounter::run(const QByteArray &how, int stopAfterMs)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("swaps.json"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TVX_SWAPCOUNTER));
    env.insert(QStringLiteral("TVX_SWAPS_OUT"), out);
    env.insert(QStringLiteral("TVX_SWAPS_WARMUP"), QString::number(warmupS));
    env.insert(QStringLiteral("TVX_SWAPS_MEASURE"), QString::number(measureS));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::fromLatin1(how)});
    if (!process.waitForStarted())
        return {};
    QElapsedTimer clock;
    clock.start();
    process.waitForReadyRead(20000);
    clock.restart();
    while (!QFileInfo::exists(out) && process.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        if (stopAfterMs >= 0 && clock.elapsed() >= stopAfterMs) {
            process.terminate();
            process.waitForFinished(5000);
            break;
        }
        process.waitForFinished(10);
    }
    process.kill();
    process.waitForFinished(5000);
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void TestSwapCounter::figures_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<int>("stopAfterMs");
    QTest::newRow("linked") << QByteArray("linked") << -1;
    QTest::newRow("looked up") << QByteArray("lookup") << -1;
    QTest::newRow("still") << QByteArray("still") << -1;
    // Stopped by SIGTERM inside the window, as a driver that gives up stops it.
    QTest::newRow("stopped") << QByteArray("linked") << int((warmupS + measureS / 2) * 1000);
}

void TestSwapCounter::figures()
{
    QFETCH(QByteArray, how);
    QFETCH(int, stopAfterMs);
    const QJsonObject r = run(how, stopAfterMs);
    QVERIFY2(!r.isEmpty(), "the counter wrote no result");
    const auto value = [&](const char *key) { return r.value(QLatin1String(key)).toDouble(-1); };
    QCOMPARE(r.value(QStringLiteral("complete")).toBool(), stopAfterMs < 0);
    const double window = value("window_s");
    const double frames = value("frames");
    if (stopAfterMs < 0)
        QVERIFY2(std::abs(window - measureS) < 1e-6, qPrintable(QString::number(window)));
    else
        QVERIFY2(window > 0 && window < measureS, qPrintable(QString::number(window)));

    if (how == "still") {
        // The first swap started the window; nothing after it, and no wake-up: the child
        // sleeps through, and the counter's own thread is left out.
        QCOMPARE(frames, 0.0);
        QCOMPARE(value("fps"), 0.0);
        QCOMPARE(value("wakeups_per_s"), 0.0);
        return;
    }
    // At most one frame every 10 ms; on a loaded machine fewer, but some.
    QVERIFY2(frames >= 5 && frames <= window * 1e9 / intervalNs + 1, qPrintable(QString::number(frames)));
    QVERIFY2(std::abs(value("fps") - frames / window) < 0.01 * frames / window, qPrintable(QString::number(value("fps"))));
    QVERIFY2(value("interval_median_ms") >= intervalNs / 1e6, qPrintable(QString::number(value("interval_median_ms"))));
    QVERIFY2(value("interval_mean_ms") >= intervalNs / 1e6 && value("interval_mean_ms") * (frames - 1) <= window * 1e3,
             qPrintable(QString::number(value("interval_mean_ms"))));
    QVERIFY2(value("cpu_per_frame_ms") >= cpuNs / 1e6, qPrintable(QString::number(value("cpu_per_frame_ms"))));
    QVERIFY2(value("cpu_per_s") > 0 && value("cpu_per_s") <= 1.05, qPrintable(QString::number(value("cpu_per_s"))));
    // Rates the counter reads a little apart from the frames' window, so with some slack:
    // four fresh pages a frame, and one sleep a frame, each a voluntary switch.
    QVERIFY2(value("faults_per_frame") >= 0.75 * pages, qPrintable(QString::number(value("faults_per_frame"))));
    QVERIFY2(value("wakeups_per_s") >= 0.75 * value("fps"), qPrintable(QString::number(value("wakeups_per_s"))));
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0)
        return child(argv[2]);
    QCoreApplication app(argc, argv);
    TestSwapCounter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_swapcounter.moc"
