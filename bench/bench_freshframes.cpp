// What the module costs an application's process, each configuration in a process of its own.
//
// The driver starts this executable again for every configuration, scene and render loop, in
// rounds whose order is shuffled from a seed. Each child loads the scene with the
// configuration's items from the start, as an application would, lets it run for a warm-up,
// and then measures a window of frames: wall time per frame between swaps, process CPU time
// and rendering thread CPU time per frame, and minor page faults per frame. The driver writes
// the runs as Google Benchmark JSON, one repetition per round, for benchsummary.
//
// Usage: bench_freshframes [--out FILE] [--rounds N] [--warmup S] [--measure S] [--seed N]
//                          [--scenes NAME=FILE,...] [--loops basic,threaded] [--configs A,B,...]
// TVX_BENCH_QUICK=1 shortens the default warm-up, window and number of rounds.
// Exit codes: 0 every run measured, 1 a run failed, 2 bad arguments or unwritable output.
#include "framestages.h"
#include "graphmodel.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>

#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A configuration: what is added to the scene, as QML inside the scene's root.
struct Config
{
    const char *name;
    const char *qml;
    bool overlay = false; // sets PERFORMANCE_OVERLAY, as a user turns the overlay on
};

// The overlay's graph drawn as the overlay draws it, fed by the process's own graph model.
#define TVX_GRAPH_QML \
    "Item { x: 8; y: 8; z: 1e9; width: 210; height: 50\n" \
    "  TextureFromImage { id: graphTexture; image: benchGraph.image }\n" \
    "  ShaderEffect { anchors.fill: parent; property variant source: graphTexture\n" \
    "    property real shift: benchGraph.shift; property real samples: benchGraph.samples\n" \
    "    property real range: 33.4; property real budget: 16.7; property real pixelHeight: height\n" \
    "    property color barColor: \"#4cd964\"; property color warningColor: \"#ff3b30\"\n" \
    "    property color lineColor: \"#ffcc00\"; fragmentShader: benchGraphShader } }\n"

const Config configs[] = {
    {"none", ""},
    {"timer:Trivial", "RenderingTimes { timerType: RenderingTimes.Trivial }"},
    {"timer:ARBTimerQuery", "RenderingTimes { timerType: RenderingTimes.ARBTimerQuery }"},
    {"timer:EXTTimerQuery", "RenderingTimes { timerType: RenderingTimes.EXTTimerQuery }"},
    {"timer:Automatic", "RenderingTimes { timerType: RenderingTimes.Automatic }"},
    {"cpuusage", "CpuUsage { }"},
    {"overlay:default", "PerformanceOverlay { x: 8; y: 8; z: 1e9 }", true},
    {"overlay:Trivial", "PerformanceOverlay { x: 8; y: 8; z: 1e9; timerType: RenderingTimes.Trivial }", true},
    // The overlay with the frame stages shown: their recorder, and their graph presented with
    // the others a few times a second.
    {"overlay:stages", "PerformanceOverlay { x: 8; y: 8; z: 1e9; showStages: true }", true},
    // The overlay's texture work alone: one graph whose image never changes, and the same
    // graph remade as the overlay remakes it, two appends every second frame.
    {"graph:static", TVX_GRAPH_QML},
    {"graph:changing", TVX_GRAPH_QML},
    // Timer queries made directly around each frame's rendering, without the module, begun
    // before the window's clear: a pair issued every frame and never read, and a ring of four
    // pairs each read three frames later once its result is available, so that no frame waits
    // for one.
    {"queries:unread", ""},
    {"queries:late", ""},
    // The same ring, each frame's pair begun after the window's clear, as the module begins
    // its own (at beforeRenderPassRecording).
    {"queries:afterclear", ""},
    // The run library's stage recorder following the window, as the runner and the attach
    // plugin would have it: every frame's stages and the GUI thread's idling, nothing drawn.
    {"stages", ""},
};

const Config *findConfig(const QString &name)
{
    for (const Config &config : configs) {
        if (name == QLatin1String(config.name))
            return &config;
    }
    return nullptr;
}

qint64 clockNs(clockid_t clock)
{
    timespec t;
    if (clock_gettime(clock, &t) != 0)
        return -1;
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The CPU list this process may run on, such as "12-14".
QString affinity()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return QString();
    QStringList ranges;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            ++last;
        ranges << (last == cpu ? QString::number(cpu) : QStringLiteral("%1-%2").arg(cpu).arg(last));
        cpu = last;
    }
    return ranges.join(QLatin1Char(','));
}

// Threads of this process whose name starts with `prefix` (llvmpipe names its rasterizers).
int threadsNamed(const QByteArray &prefix)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix))
            ++count;
    }
    return count;
}

// Jiffies that the hypervisor took from the CPUs this process may run on ("steal" in
// /proc/stat), and all their jiffies: a virtual machine's share of noise.
std::pair<qint64, qint64> stolenJiffies()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return {0, 0};
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, 0};
    qint64 stolen = 0;
    qint64 total = 0;
    for (const QByteArray &line : stat.readAll().split('\n')) {
        if (!line.startsWith("cpu") || line.size() < 4 || line[3] == ' ')
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 9 || !CPU_ISSET(fields[0].mid(3).toInt(), &set))
            continue;
        for (int i = 1; i < fields.size() && i <= 8; ++i)
            total += fields[i].toLongLong();
        stolen += fields[8].toLongLong();
    }
    return {stolen, total};
}

// Timer queries around every frame's rendering, made on the rendering thread: `read` false
// issues them only; true reads each pair `depth - 1` frames later, when available. Each pair
// begins at beforeRendering, before the window's clear, or with `afterClear` at
// beforeRenderPassRecording, after it.
class DirectQueries : public QObject
{
public:
    DirectQueries(QQuickWindow *window, bool read, bool afterClear)
        : m_read(read)
    {
        if (afterClear)
            connect(window, &QQuickWindow::beforeRenderPassRecording, this, [this] { begin(); }, Qt::DirectConnection);
        else
            connect(window, &QQuickWindow::beforeRendering, this, [this] { begin(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterRendering, this, [this] { end(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::sceneGraphInvalidated, this, [this] { release(); }, Qt::DirectConnection);
    }

    // Frames whose result was read; read once the rendering has stopped.
    qint64 read() const { return m_readFrames; }

private:
    static constexpr int depth = 4;
    static constexpr GLenum timestamp = 0x8E28;       // GL_TIMESTAMP
    static constexpr GLenum result = 0x8866;          // GL_QUERY_RESULT
    static constexpr GLenum resultAvailable = 0x8867; // GL_QUERY_RESULT_AVAILABLE

    void begin()
    {
        QOpenGLContext *context = QOpenGLContext::currentContext();
        if (!m_queryCounter && context) {
            m_queryCounter = reinterpret_cast<QueryCounter>(context->getProcAddress("glQueryCounter"));
            m_getResult = reinterpret_cast<GetResult>(context->getProcAddress("glGetQueryObjectui64v"));
            m_getAvailable = reinterpret_cast<GetAvailable>(context->getProcAddress("glGetQueryObjectiv"));
            m_genQueries = reinterpret_cast<GenQueries>(context->getProcAddress("glGenQueries"));
            m_deleteQueries = reinterpret_cast<GenQueries>(context->getProcAddress("glDeleteQueries"));
            if (m_genQueries)
                m_genQueries(2 * depth, m_queries);
        }
        if (m_queryCounter)
            m_queryCounter(m_queries[2 * m_slot], timestamp);
    }

    void end()
    {
        if (!m_queryCounter)
            return;
        m_queryCounter(m_queries[2 * m_slot + 1], timestamp);
        ++m_issued;
        m_slot = (m_slot + 1) % depth;
        // The oldest pair, issued depth - 1 frames ago; it is overwritten next frame.
        if (m_read && m_issued >= depth && m_getResult && m_getAvailable) {
            GLint available = 0;
            m_getAvailable(m_queries[2 * m_slot + 1], resultAvailable, &available);
            if (available) {
                GLuint64 times[2];
                m_getResult(m_queries[2 * m_slot], result, &times[0]);
                m_getResult(m_queries[2 * m_slot + 1], result, &times[1]);
                m_sum += times[1] - times[0];
                ++m_readFrames;
            }
        }
    }

    void release()
    {
        if (m_deleteQueries && m_queryCounter)
            m_deleteQueries(2 * depth, m_queries);
        m_queryCounter = nullptr;
    }

    using QueryCounter = void (*)(GLuint, GLenum);
    using GetResult = void (*)(GLuint, GLenum, GLuint64 *);
    using GetAvailable = void (*)(GLuint, GLenum, GLint *);
    using GenQueries = void (*)(GLsizei, GLuint *);

    const bool m_read;
    QueryCounter m_queryCounter = nullptr;
    GetResult m_getResult = nullptr;
    GetAvailable m_getAvailable = nullptr;
    GenQueries m_genQueries = nullptr;
    GenQueries m_deleteQueries = nullptr;
    GLuint m_queries[2 * depth] = {};
    int m_slot = 0;
    qint64 m_issued = 0;
    qint64 m_readFrames = 0;
    GLuint64 m_sum = 0; // of the times read, so that the reads cannot be left out
};

// ---------------------------------------------------------------------------------------
// The child: one configuration, one scene, the render loop from QSG_RENDER_LOOP.

struct Snapshot
{
    qint64 frames = 0;
    qint64 swapNs = 0;    // monotonic time of the latest swap
    qint64 processCpuNs = 0;
    qint64 renderCpuNs = 0;
    qint64 syncCpuNs = 0; // rendering thread CPU in synchronisation, where textures are made
    qint64 minorFaults = 0;
    std::pair<qint64, qint64> stolen; // jiffies stolen, all jiffies
};

// Counts swaps on the rendering thread and reads its CPU clock.
class SwapProbe : public QObject
{
public:
    explicit SwapProbe(QQuickWindow *window)
    {
        connect(window, &QQuickWindow::sceneGraphInitialized, this, [this] {
            if (QOpenGLContext *context = QOpenGLContext::currentContext()) {
                QOpenGLFunctions *gl = context->functions();
                m_renderer = QString::fromLatin1(reinterpret_cast<const char *>(gl->glGetString(GL_RENDERER)));
                m_version = QString::fromLatin1(reinterpret_cast<const char *>(gl->glGetString(GL_VERSION)));
            }
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::beforeSynchronizing, this, [this] {
            m_syncStartNs = clockNs(CLOCK_THREAD_CPUTIME_ID);
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterSynchronizing, this, [this] {
            const qint64 spent = clockNs(CLOCK_THREAD_CPUTIME_ID) - m_syncStartNs;
            QMutexLocker locker(&m_mutex);
            m_syncCpuNs += spent;
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            const qint64 now = clockNs(CLOCK_MONOTONIC);
            if (!m_haveClock.load(std::memory_order_relaxed)) {
                clockid_t clock;
                if (pthread_getcpuclockid(pthread_self(), &clock) == 0)
                    m_renderClock = clock;
                m_haveClock.store(true, std::memory_order_release);
            }
            QMutexLocker locker(&m_mutex);
            ++m_frames;
            m_swapNs = now;
        }, Qt::DirectConnection);
    }

    bool started() const { return m_haveClock.load(std::memory_order_acquire); }
    // Valid once started().
    QString renderer() const { return m_renderer; }
    QString version() const { return m_version; }

    Snapshot take() const
    {
        Snapshot s;
        {
            QMutexLocker locker(&m_mutex);
            s.frames = m_frames;
            s.swapNs = m_swapNs;
            s.syncCpuNs = m_syncCpuNs;
        }
        s.processCpuNs = clockNs(CLOCK_PROCESS_CPUTIME_ID);
        s.renderCpuNs = clockNs(m_renderClock);
        rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        s.minorFaults = usage.ru_minflt;
        s.stolen = stolenJiffies();
        return s;
    }

private:
    mutable QMutex m_mutex;
    qint64 m_frames = 0;
    qint64 m_swapNs = 0;
    qint64 m_syncCpuNs = 0;
    qint64 m_syncStartNs = 0; // rendering thread only
    std::atomic<bool> m_haveClock{false};
    clockid_t m_renderClock = CLOCK_THREAD_CPUTIME_ID;
    QString m_renderer;
    QString m_version;
};

void printChildError(const QString &message)
{
    std::fprintf(stderr, "bench_freshframes: %s\n", qPrintable(message));
}

int runChild(QGuiApplication &app, const Config &config, const QString &scenePath, double warmupS, double measureS)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TVX_BENCH_QML_DIR));
    TVXGraphModel graph(nullptr);
    graph.setSamples(210);
    engine.rootContext()->setContextProperty(QStringLiteral("benchGraph"), &graph);
    engine.rootContext()->setContextProperty(QStringLiteral("benchGraphShader"),
            QUrl::fromLocalFile(QStringLiteral(TVX_BENCH_QML_DIR "/Talvor/PerformanceOverlay/bargraph.frag")));
    // A ring of varied values, so that every append changes the image.
    for (int i = 0; i < 210; ++i)
        graph.appendValue(1, 3 + i % 17);

    const QByteArray qml = QByteArray("import QtQuick 2.15\n"
                                      "import Talvor.PerformanceMetrics 1.0\n")
            + (config.overlay ? "import Talvor.PerformanceOverlay 1.0\n" : "")
            + "Item {\n"
              "  width: scene.item ? scene.item.width : 800\n"
              "  height: scene.item ? scene.item.height : 600\n"
              "  Loader { id: scene; focus: true; source: \""
            + QUrl::fromLocalFile(scenePath).toEncoded() + "\" }\n" + config.qml + "\n}\n";
    QQmlComponent component(&engine);
    component.setData(qml, QUrl::fromLocalFile(QDir::current().filePath(QStringLiteral("fresh.qml"))));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    if (!root) {
        printChildError(component.errorString().trimmed());
        return 1;
    }
    const QObject *loader = root->childItems().value(0);
    if (!loader || loader->property("status").toInt() != 1) { // Loader.Ready
        printChildError(QStringLiteral("%1: the scene did not load").arg(scenePath));
        return 1;
    }

    QQuickWindow window;
    root->setParentItem(window.contentItem());
    window.resize(int(root->width()), int(root->height()));
    SwapProbe probe(&window);
    std::unique_ptr<FrameStages> stages;
    if (QLatin1String(config.name) == QLatin1String("stages"))
        stages.reset(new FrameStages(&window));
    std::unique_ptr<DirectQueries> queries;
    if (QByteArray(config.name).startsWith("queries:"))
        queries.reset(new DirectQueries(&window, QLatin1String(config.name) != QLatin1String("queries:unread"),
                                        QLatin1String(config.name) == QLatin1String("queries:afterclear")));

    // Two appends every second frame, on the GUI thread, as the render-time graph has them.
    if (QLatin1String(config.name) == QLatin1String("graph:changing")) {
        auto frame = std::make_shared<int>(0);
        QObject::connect(&window, &QQuickWindow::afterAnimating, &graph, [&graph, frame] {
            if (++*frame % 2 == 0) {
                graph.appendValue(1, 3 + *frame % 17);
                graph.appendValue(1, 5 + *frame % 13);
            }
        });
    }

    Snapshot first;
    Snapshot last;
    QTimer poll;
    QTimer start;
    QObject::connect(&start, &QTimer::timeout, &app, [&] {
        if (!probe.started())
            return;
        start.stop();
        QTimer::singleShot(int(warmupS * 1000), &app, [&] {
            first = probe.take();
            // At least two frames, however slow they come.
            QTimer::singleShot(int(measureS * 1000), &app, [&] {
                QObject::connect(&poll, &QTimer::timeout, &app, [&] {
                    last = probe.take();
                    if (last.frames - first.frames >= 2) {
                        poll.stop();
                        app.quit();
                    }
                });
                poll.start(5);
            });
        });
    });
    start.start(10);
    QTimer::singleShot(int((warmupS + measureS) * 1000) + 60000, &app, [&] {
        printChildError(QStringLiteral("no frames after a minute"));
        app.exit(1);
    });
    window.show();
    if (app.exec() != 0)
        return 1;
    window.hide();

    const qint64 frames = last.frames - first.frames;
    if (frames < 2) {
        printChildError(QStringLiteral("only %1 frames in the measured window").arg(frames));
        return 1;
    }
    QJsonObject result;
    result.insert(QStringLiteral("frames"), frames);
    result.insert(QStringLiteral("frame_ns"), double(last.swapNs - first.swapNs) / frames);
    result.insert(QStringLiteral("process_cpu_ns"), double(last.processCpuNs - first.processCpuNs) / frames);
    result.insert(QStringLiteral("render_cpu_ns"), double(last.renderCpuNs - first.renderCpuNs) / frames);
    result.insert(QStringLiteral("sync_cpu_ns"), double(last.syncCpuNs - first.syncCpuNs) / frames);
    result.insert(QStringLiteral("minor_faults"), double(last.minorFaults - first.minorFaults) / frames);
    const qint64 jiffies = last.stolen.second - first.stolen.second;
    result.insert(QStringLiteral("steal"), jiffies > 0 ? double(last.stolen.first - first.stolen.first) / jiffies : 0.0);
    result.insert(QStringLiteral("gl_renderer"), probe.renderer());
    result.insert(QStringLiteral("gl_version"), probe.version());
    result.insert(QStringLiteral("llvmpipe_threads"), threadsNamed("llvmpipe"));
    if (queries)
        result.insert(QStringLiteral("queries_read"), queries->read());
    if (stages) {
        stages->collect();
        result.insert(QStringLiteral("stage_frames"), double(stages->frameCount()));
    }
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------
// The driver.

struct Scene
{
    QString name;
    QString path;
};

struct Run
{
    int config;
    int scene;
    int loop;
};

QString benchmarkName(const Config &config, const Scene &scene, const QString &loop)
{
    if (QLatin1String(config.name) == QLatin1String("none"))
        return QStringLiteral("FreshProcessFloor/%1/%2").arg(scene.name, loop);
    return QStringLiteral("FreshProcess/%1/%2/%3").arg(scene.name, loop, QLatin1String(config.name));
}

// The targets that benchsummary checks, on the module's own configurations; the graph and
// query rows take apart where a cost comes from and carry none.
QString targetLabel(const Config &config)
{
    const QByteArray name(config.name);
    if (name.startsWith("graph:") || name.startsWith("queries:"))
        return QString();
    return QStringLiteral("ratio<=1.03;cpu_us.ratio<=1.03");
}

double cpuMhz()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly))
        return 0;
    // /proc files have no size, so they are read whole rather than line by line.
    for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
        if (line.startsWith("cpu MHz"))
            return line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    }
    return 0;
}

int runDriver(const QCommandLineParser &args, const QString &self)
{
    const bool quick = !qEnvironmentVariableIsEmpty("TVX_BENCH_QUICK");
    bool ok = true;
    const auto number = [&](const char *option, double fallback) {
        if (!args.isSet(QLatin1String(option)))
            return fallback;
        bool valid = false;
        const double v = args.value(QLatin1String(option)).toDouble(&valid);
        if (!valid || v < 0) {
            std::fprintf(stderr, "bench_freshframes: --%s: not a number >= 0: %s\n", option,
                         qPrintable(args.value(QLatin1String(option))));
            ok = false;
        }
        return v;
    };
    const int rounds = int(number("rounds", quick ? 1 : 5));
    const double warmupS = number("warmup", quick ? 0.3 : 3);
    const double measureS = number("measure", quick ? 0.5 : 5);
    const unsigned seed = unsigned(number("seed", 16));
    if (!ok)
        return 2;
    if (rounds < 1) {
        std::fprintf(stderr, "bench_freshframes: --rounds: at least one round\n");
        return 2;
    }

    QVector<Scene> scenes;
    const QString sceneList = args.isSet(QStringLiteral("scenes"))
            ? args.value(QStringLiteral("scenes"))
            : QStringLiteral("demo=" TVX_BENCH_DEMO_SCENE ",heavy=" TVX_BENCH_HEAVY_SCENE);
    for (const QString &entry : sceneList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int eq = entry.indexOf(QLatin1Char('='));
        const Scene scene{eq > 0 ? entry.left(eq) : QFileInfo(entry).baseName(), eq > 0 ? entry.mid(eq + 1) : entry};
        if (!QFileInfo(scene.path).isFile()) {
            std::fprintf(stderr, "bench_freshframes: %s: no such scene file\n", qPrintable(scene.path));
            return 2;
        }
        scenes.append({scene.name, QFileInfo(scene.path).absoluteFilePath()});
    }
    const QStringList loops = args.value(QStringLiteral("loops")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &loop : loops) {
        if (loop != QLatin1String("basic") && loop != QLatin1String("threaded")) {
            std::fprintf(stderr, "bench_freshframes: --loops: unknown render loop %s\n", qPrintable(loop));
            return 2;
        }
    }
    QVector<int> chosen;
    if (args.isSet(QStringLiteral("configs"))) {
        for (const QString &name : args.value(QStringLiteral("configs")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const Config *config = findConfig(name);
            if (!config) {
                std::fprintf(stderr, "bench_freshframes: --configs: unknown configuration %s\n", qPrintable(name));
                return 2;
            }
            chosen.append(int(config - configs));
        }
        // Every figure is a ratio against the scene alone.
        if (!chosen.contains(0))
            chosen.prepend(0);
    } else {
        for (int i = 0; i < int(std::size(configs)); ++i)
            chosen.append(i);
    }
    if (scenes.isEmpty() || loops.isEmpty()) {
        std::fprintf(stderr, "bench_freshframes: no scene or no render loop to run\n");
        return 2;
    }

    QVector<Run> runs;
    for (int c : qAsConst(chosen))
        for (int s = 0; s < scenes.size(); ++s)
            for (int l = 0; l < loops.size(); ++l)
                runs.append({c, s, l});

    // results[run][round]: the child's figures, or an error message.
    QVector<QVector<QJsonObject>> results(runs.size(), QVector<QJsonObject>(rounds));
    std::mt19937 random(seed);
    QJsonObject driverInfo;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        QVector<int> order(runs.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        for (int index : qAsConst(order)) {
            const Run &run = runs[index];
            const Config &config = configs[run.config];
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QSG_RENDER_LOOP"), loops[run.loop]);
            if (config.overlay)
                env.insert(QStringLiteral("PERFORMANCE_OVERLAY"), QStringLiteral("1"));
            else
                env.remove(QStringLiteral("PERFORMANCE_OVERLAY"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.start(self, {QStringLiteral("--child"), QLatin1String(config.name), QStringLiteral("--scene"),
                               scenes[run.scene].path, QStringLiteral("--warmup"), QString::number(warmupS),
                               QStringLiteral("--measure"), QString::number(measureS)});
            const int timeoutMs = int((warmupS + measureS) * 1000) + 90000;
            QJsonObject result;
            QString error;
            if (!child.waitForFinished(timeoutMs)) {
                child.kill();
                child.waitForFinished(5000);
                error = QStringLiteral("the run did not finish");
            } else {
                const QByteArray out = child.readAllStandardOutput();
                const QByteArray err = child.readAllStandardError().trimmed();
                result = QJsonDocument::fromJson(out.trimmed()).object();
                if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || result.isEmpty()) {
                    const QList<QByteArray> lines = err.split('\n');
                    error = QStringLiteral("the run failed (exit %1): %2")
                                    .arg(child.exitCode())
                                    .arg(QString::fromLocal8Bit(lines.isEmpty() ? QByteArray() : lines.last()));
                }
            }
            const QString name = benchmarkName(config, scenes[run.scene], loops[run.loop]);
            if (!error.isEmpty()) {
                ++failures;
                result = QJsonObject{{QStringLiteral("error"), error}};
                std::fprintf(stderr, "round %d/%d  %-44s %s\n", round + 1, rounds, qPrintable(name), qPrintable(error));
            } else {
                if (driverInfo.isEmpty())
                    driverInfo = result;
                std::fprintf(stderr, "round %d/%d  %-44s %8.2f ms/frame  %8.2f ms CPU/frame\n", round + 1, rounds,
                             qPrintable(name), result.value(QStringLiteral("frame_ns")).toDouble() / 1e6,
                             result.value(QStringLiteral("process_cpu_ns")).toDouble() / 1e6);
            }
            results[index][round] = result;
        }
    }

    QJsonObject context;
    context.insert(QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    context.insert(QStringLiteral("executable"), self);
    context.insert(QStringLiteral("num_cpus"), int(sysconf(_SC_NPROCESSORS_ONLN)));
    context.insert(QStringLiteral("mhz_per_cpu"), int(cpuMhz()));
    context.insert(QStringLiteral("cpu_affinity"), affinity());
    context.insert(QStringLiteral("lp_num_threads"), qEnvironmentVariable("LP_NUM_THREADS"));
    context.insert(QStringLiteral("glibc_tunables"), qEnvironmentVariable("GLIBC_TUNABLES"));
    context.insert(QStringLiteral("gl_renderer"), driverInfo.value(QStringLiteral("gl_renderer")).toString());
    context.insert(QStringLiteral("gl_version"), driverInfo.value(QStringLiteral("gl_version")).toString());
    context.insert(QStringLiteral("llvmpipe_threads"), driverInfo.value(QStringLiteral("llvmpipe_threads")).toInt());
    context.insert(QStringLiteral("rounds"), rounds);
    context.insert(QStringLiteral("warmup_s"), warmupS);
    context.insert(QStringLiteral("measure_s"), measureS);
    context.insert(QStringLiteral("seed"), int(seed));
    QStringList sceneNames;
    for (const Scene &scene : qAsConst(scenes))
        sceneNames << scene.name + QLatin1Char('=') + scene.path;
    context.insert(QStringLiteral("scenes"), sceneNames.join(QLatin1Char(',')));

    QJsonArray benchmarks;
    for (int index = 0; index < runs.size(); ++index) {
        const Run &run = runs[index];
        const QString name = benchmarkName(configs[run.config], scenes[run.scene], loops[run.loop]);
        for (int round = 0; round < rounds; ++round) {
            const QJsonObject &r = results[index][round];
            QJsonObject b;
            b.insert(QStringLiteral("name"), name);
            b.insert(QStringLiteral("run_name"), name);
            b.insert(QStringLiteral("run_type"), QStringLiteral("iteration"));
            b.insert(QStringLiteral("family_index"), run.config);
            b.insert(QStringLiteral("per_family_instance_index"), run.scene * loops.size() + run.loop);
            b.insert(QStringLiteral("repetitions"), rounds);
            b.insert(QStringLiteral("repetition_index"), round);
            b.insert(QStringLiteral("threads"), 1);
            b.insert(QStringLiteral("iterations"), 1);
            b.insert(QStringLiteral("time_unit"), QStringLiteral("us"));
            b.insert(QStringLiteral("label"), targetLabel(configs[run.config]));
            if (r.contains(QStringLiteral("error"))) {
                b.insert(QStringLiteral("error_occurred"), true);
                b.insert(QStringLiteral("error_message"), r.value(QStringLiteral("error")));
            } else {
                const double frameNs = r.value(QStringLiteral("frame_ns")).toDouble();
                b.insert(QStringLiteral("real_time"), frameNs / 1e3);
                b.insert(QStringLiteral("cpu_time"), r.value(QStringLiteral("process_cpu_ns")).toDouble() / 1e3);
                b.insert(QStringLiteral("fps"), 1e9 / frameNs);
                b.insert(QStringLiteral("cpu_us"), r.value(QStringLiteral("process_cpu_ns")).toDouble() / 1e3);
                b.insert(QStringLiteral("render_cpu_us"), r.value(QStringLiteral("render_cpu_ns")).toDouble() / 1e3);
                b.insert(QStringLiteral("sync_cpu_us"), r.value(QStringLiteral("sync_cpu_ns")).toDouble() / 1e3);
                b.insert(QStringLiteral("faults"), r.value(QStringLiteral("minor_faults")).toDouble());
                b.insert(QStringLiteral("steal"), r.value(QStringLiteral("steal")).toDouble());
            }
            benchmarks.append(b);
        }
    }
    QJsonObject document;
    document.insert(QStringLiteral("context"), context);
    document.insert(QStringLiteral("benchmarks"), benchmarks);
    const QByteArray json = QJsonDocument(document).toJson();
    if (args.isSet(QStringLiteral("out"))) {
        QSaveFile file(args.value(QStringLiteral("out")));
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
            std::fprintf(stderr, "bench_freshframes: %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
            return 2;
        }
    } else {
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The child needs windows; the driver only starts processes.
    bool child = false;
    for (int i = 1; i < argc; ++i)
        child = child || qstrcmp(argv[i], "--child") == 0;
    std::unique_ptr<QCoreApplication> app(child ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Frame costs of the module's items, each in a fresh process."));
    args.addHelpOption();
    args.addOptions({
        {QStringLiteral("out"), QStringLiteral("Writes the results, as Google Benchmark JSON, to <file>."), QStringLiteral("file")},
        {QStringLiteral("rounds"), QStringLiteral("Rounds of every run (5; 1 with TVX_BENCH_QUICK)."), QStringLiteral("n")},
        {QStringLiteral("warmup"), QStringLiteral("Seconds of frames before measuring (3; 0.3 quick)."), QStringLiteral("s")},
        {QStringLiteral("measure"), QStringLiteral("Seconds of frames measured (5; 0.5 quick)."), QStringLiteral("s")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the rounds' order (16)."), QStringLiteral("n")},
        {QStringLiteral("scenes"), QStringLiteral("Scenes, as name=file,... (the demo, and the demo at twice its load)."), QStringLiteral("list")},
        {QStringLiteral("loops"), QStringLiteral("Render loops (basic,threaded)."), QStringLiteral("list"), QStringLiteral("basic,threaded")},
        {QStringLiteral("configs"), QStringLiteral("Configurations to run (all); none is always run."), QStringLiteral("list")},
        {QStringLiteral("child"), QStringLiteral("Runs one configuration in this process."), QStringLiteral("config")},
        {QStringLiteral("scene"), QStringLiteral("The child's scene file."), QStringLiteral("file")},
    });
    args.process(*app);

    if (!child)
        return runDriver(args, QCoreApplication::applicationFilePath());

    const Config *config = findConfig(args.value(QStringLiteral("child")));
    if (!config) {
        printChildError(QStringLiteral("unknown configuration %1").arg(args.value(QStringLiteral("child"))));
        return 2;
    }
    return runChild(*static_cast<QGuiApplication *>(app.get()), *config, args.value(QStringLiteral("scene")),
                     args.value(QStringLiteral("warmup")).toDouble(), args.value(QStringLiteral("measure")).toDouble());
}
