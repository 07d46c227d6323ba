// What the module, its runner and its peers cost an application's process, each
// configuration in a process of its own.
//
// The driver starts a process for every configuration, scene and render loop, in rounds whose
// order is shuffled from a seed. The module's configurations are this executable again: the
// child loads the scene with the configuration's items from the start, as an application
// would, and shows it until stopped. The peers (Qt's own timing log, Mesa's HUD, an overlay
// layer) run the same child, the scene alone, with their environment or wrapper; the runner's
// modes run the built perfoverlay, and the program alone is qmlscene. Every process is measured
// the same way from outside, by the frame counter preloaded into it (swapcounter.c): over the
// same window from its first swap, frame interval, CPU per frame and per second, minor page
// faults per frame and wake-ups per second. The driver writes the runs as Google Benchmark
// JSON, one repetition per round, for benchsummary.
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
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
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
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

// A configuration: what is added to the scene, as QML inside the scene's root; or the scene
// alone under a peer's environment or wrapper; or a program's command line.
struct Config
{
    const char *name;
    const char *qml = "";
    bool overlay = false;          // sets PERFORMANCE_OVERLAY, as a user turns the overlay on
    bool extra = false;            // takes a cost apart; run only when named
    const char *env = nullptr;     // "NAME=value;...": the scene alone with this environment
    const char *const *command = nullptr; // %perfoverlay, %scene: a program's command line
    bool wrapper = false;          // `command` wraps the scene alone, as `wrapper child...`
    const char *against = nullptr; // the row it is measured against, if not the scene alone
    const char *option = nullptr;  // the perfoverlay option it needs
};

const char *const qmlscene[] = {"qmlscene", "%scene", nullptr};
const char *const sceneRunner[] = {"%perfoverlay", "--quiet", "%scene", nullptr};
const char *const sceneRunnerContinuous[] = {"%perfoverlay", "--quiet", "--continuous", "%scene", nullptr};
const char *const attachRunner[] = {"%perfoverlay", "--quiet", "--", "qmlscene", "%scene", nullptr};
const char *const attachRunnerContinuous[] = {"%perfoverlay", "--quiet", "--continuous", "--", "qmlscene", "%scene", nullptr};
const char *const mangohud[] = {"mangohud", nullptr};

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
    {"none"},
    {"timer:Trivial", "RenderingTimes { timerType: RenderingTimes.Trivial }"},
    {"timer:ARBTimerQuery", "RenderingTimes { timerType: RenderingTimes.ARBTimerQuery }"},
    {"timer:EXTTimerQuery", "RenderingTimes { timerType: RenderingTimes.EXTTimerQuery }"},
    {"timer:Automatic", "RenderingTimes { timerType: RenderingTimes.Automatic }"},
    {"cpuusage", "CpuUsage { }"},
    {"overlay:default", "PerformanceOverlay { x: 8; y: 8; z: 1e9 }", true},
    {"overlay:Trivial", "PerformanceOverlay { x: 8; y: 8; z: 1e9; timerType: RenderingTimes.Trivial }", true},
    // The peers, each on the scene alone: Qt's own timing log, Mesa's HUD, and an overlay
    // layer preloaded by its wrapper (after the counter, which so sees what it adds).
    {"peer:qsg-timing", "", false, false, "QSG_RENDER_TIMING=1"},
    {"peer:gallium-hud", "", false, false, "GALLIUM_HUD=fps,cpu"},
    {"peer:mangohud", "", false, false, nullptr, mangohud, true},
    // The program alone, and the runner's modes against it.
    {"qmlscene", "", false, false, nullptr, qmlscene},
    {"runner:scene", "", false, false, nullptr, sceneRunner, false, "qmlscene"},
    {"runner:scene-continuous", "", false, false, nullptr, sceneRunnerContinuous, false, "qmlscene", "--continuous"},
    {"runner:attach", "", false, false, nullptr, attachRunner, false, "qmlscene"},
    {"runner:attach-continuous", "", false, false, nullptr, attachRunnerContinuous, false, "qmlscene", "--continuous"},
    // The overlay with the frame stages shown: their recorder, and their graph presented with
    // the others a few times a second.
    {"overlay:stages", "PerformanceOverlay { x: 8; y: 8; z: 1e9; showStages: true }", true, true},
    // The overlay's texture work alone: one graph whose image never changes, and the same
    // graph remade as the overlay remakes it, two appends every second frame.
    {"graph:static", TVX_GRAPH_QML, false, true},
    {"graph:changing", TVX_GRAPH_QML, false, true},
    // Timer queries made directly around each frame's rendering, without the module, begun
    // before the window's clear: a pair issued every frame and never read, and a ring of four
    // pairs each read three frames later once its result is available, so that no frame waits
    // for one.
    {"queries:unread", "", false, true},
    {"queries:late", "", false, true},
    // The same ring, each frame's pair begun after the window's clear, as the module begins
    // its own (at beforeRenderPassRecording).
    {"queries:afterclear", "", false, true},
    // The run library's stage recorder following the window, as the runner and the attach
    // plugin would have it: every frame's stages and the GUI thread's idling, nothing drawn.
    {"stages", "", false, true},
};

// Exact, case-sensitive match. The result points into `configs`, which lets runDriver() turn it
// into an index by subtraction; null means an unknown name.
const Config *findConfig(const QString &name)
{
    for (const Config &config : configs) {
        if (name == QLatin1String(config.name))
            return &config;
    }
    return nullptr;
}

// The CPU list this process may run on, such as "12-14".
QString affinity()
{
    cpu_set_t set;
    // An unreadable mask gives an empty string, which goes into the report as it is.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return QString();
    QStringList ranges;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        // Extends the range while the next CPU is allowed too. CPUs 0, 2 and 3 come out as
        // "0,2-3": a range of one is written as a single number.
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            ++last;
        ranges << (last == cpu ? QString::number(cpu) : QStringLiteral("%1-%2").arg(cpu).arg(last));
        // Continues behind the range; without this, CPU 3 of "2-3" would be listed a second time
        // on its own.
        cpu = last;
    }
    return ranges.join(QLatin1Char(','));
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
    // Pairs in the ring. With four, a result has three frames to arrive before its pair is issued
    // again.
    static constexpr int depth = 4;
    static constexpr GLenum timestamp = 0x8E28;       // GL_TIMESTAMP
    static constexpr GLenum result = 0x8866;          // GL_QUERY_RESULT
    static constexpr GLenum resultAvailable = 0x8867; // GL_QUERY_RESULT_AVAILABLE

    void begin()
    {
        QOpenGLContext *context = QOpenGLContext::currentContext();
        // The functions are looked up at the first frame, since that needs a current context. A
        // null m_queryCounter means "not set up": the lookup is tried again at the next frame, and
        // until it succeeds end() and release() do nothing.
        if (!m_queryCounter && context) {
            m_queryCounter = reinterpret_cast<QueryCounter>(context->getProcAddress("glQueryCounter"));
            m_getResult = reinterpret_cast<GetResult>(context->getProcAddress("glGetQueryObjectui64v"));
            m_getAvailable = reinterpret_cast<GetAvailable>(context->getProcAddress("glGetQueryObjectiv"));
            m_genQueries = reinterpret_cast<GenQueries>(context->getProcAddress("glGenQueries"));
            m_deleteQueries = reinterpret_cast<GenQueries>(context->getProcAddress("glDeleteQueries"));
            if (m_genQueries)
                m_genQueries(2 * depth, m_queries);
        }
        // The first stamp of the slot's pair; end() writes the second and moves to the next slot,
        // so the two must alternate.
        if (m_queryCounter)
            m_queryCounter(m_queries[2 * m_slot], timestamp);
    }

    void end()
    {
        if (!m_queryCounter)
            return;
        m_queryCounter(m_queries[2 * m_slot + 1], timestamp);
        ++m_issued;
        // From here m_slot names the pair that the next begin() will overwrite, which is the
        // oldest. After the fourth frame m_issued is 4 and the slot goes from 3 to 0: pair 0 was
        // issued in the first frame, three frames ago.
        m_slot = (m_slot + 1) % depth;
        // The oldest pair, issued depth - 1 frames ago; it is overwritten next frame.
        if (m_read && m_issued >= depth && m_getResult && m_getAvailable) {
            GLint available = 0;
            // The end stamp was issued after the start stamp, so asking for the end one is enough.
            // Asking for a result that has not arrived would make the thread wait for it; such a
            // pair is dropped instead and does not count in m_readFrames.
            m_getAvailable(m_queries[2 * m_slot + 1], resultAvailable, &available);
            if (available) {
                GLuint64 times[2];
                m_getResult(m_queries[2 * m_slot], result, &times[0]);
                m_getResult(m_queries[2 * m_slot + 1], result, &times[1]);
                // Stamps are in nanoseconds, so this adds the time between the start and the end
                // of one frame's rendering.
                m_sum += times[1] - times[0];
                ++m_readFrames;
            }
        }
    }

    void release()
    {
        // Runs when the scene graph goes away, on the thread that owns the context, since query
        // names belong to a context. Clearing m_queryCounter afterwards keeps a second call from
        // deleting the names twice.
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
    // Slot s holds its start stamp at 2 * s and its end stamp at 2 * s + 1: slot 3 uses entries 6
    // and 7.
    GLuint m_queries[2 * depth] = {};
    int m_slot = 0;
    qint64 m_issued = 0;
    qint64 m_readFrames = 0;
    GLuint64 m_sum = 0; // of the times read, so that the reads cannot be left out
};

// ---------------------------------------------------------------------------------------
// The child: one configuration, one scene, the render loop from QSG_RENDER_LOOP. It shows the
// scene until it is stopped; the preloaded frame counter measures it.

void printChildError(const QString &message)
{
    std::fprintf(stderr, "bench_freshframes: %s\n", qPrintable(message));
}

int runChild(QGuiApplication &app, const Config &config, const QString &scenePath)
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
    // The stage recorder collects on the GUI thread a few times a second, as the runner does.
    QTimer collect;
    if (stages) {
        QObject::connect(&collect, &QTimer::timeout, stages.get(), &FrameStages::collect);
        collect.start(250);
    }
    window.show();
    return app.exec();
}

// ---------------------------------------------------------------------------------------
// The driver.

struct Scene
{
    QString name;
    QString path;
};

// Indices into `configs` and into runDriver()'s lists of scenes and loops.
struct Run
{
    int config;
    int scene;
    int loop;
};

QString benchmarkName(const Config &config, const Scene &scene, const QString &loop)
{
    // The scene alone gets a family name of its own, as the floor the others are compared with:
    // "FreshProcessFloor/demo/basic" beside "FreshProcess/demo/basic/cpuusage".
    if (QLatin1String(config.name) == QLatin1String("none"))
        return QStringLiteral("FreshProcessFloor/%1/%2").arg(scene.name, loop);
    return QStringLiteral("FreshProcess/%1/%2/%3").arg(scene.name, loop, QLatin1String(config.name));
}

// The targets that benchsummary checks, on the module's own configurations and the runner's;
// the peers, the program alone and the rows that take a cost apart carry none. A row measured
// against another than the scene alone names it.
QString targetLabel(const Config &config)
{
    const QByteArray name(config.name);
    QStringList label;
    if (!config.extra && !name.startsWith("peer:") && name != "qmlscene")
        label << QStringLiteral("ratio<=1.03;cpu_us.ratio<=1.03");
    if (config.against)
        label << QStringLiteral("against=") + QLatin1String(config.against);
    return label.join(QLatin1Char(';'));
}

double cpuMhz()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly))
        return 0;
    // /proc files have no size, so they are read whole rather than line by line.
    for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
        // The first CPU's figure stands for all. Some machines have no such line, and then the
        // result is 0.
        if (line.startsWith("cpu MHz"))
            return line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    }
    return 0;
}

// A child in a process group of its own, so that a runner is stopped with the program it runs.
class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override { setpgid(0, 0); }
};

// Stops the child's whole group: politely, then by force.
void stopGroup(GroupProcess &child)
{
    const qint64 pid = child.processId();
    if (pid <= 0 || child.state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(pid), SIGTERM);
    if (!child.waitForFinished(3000)) {
        ::kill(-pid_t(pid), SIGKILL);
        child.waitForFinished(3000);
    }
    // Whatever of the group outlived its leader.
    ::kill(-pid_t(pid), SIGKILL);
}

QString lastLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return QString::fromLocal8Bit(lines.isEmpty() ? QByteArray() : lines.last());
}

// What keeps a configuration from running here, or nothing.
QString unavailable(const Config &config, const QString &perfoverlayHelp)
{
    for (const char *const *word = config.command; word && *word; ++word) {
        const QLatin1String w(*word);
        if (w == QLatin1String("%perfoverlay") || w.startsWith(QLatin1Char('%')) || w.startsWith(QLatin1Char('-')))
            continue;
        if (QStandardPaths::findExecutable(w).isEmpty())
            return QStringLiteral("%1 is not installed").arg(w);
    }
    if (config.option && !perfoverlayHelp.contains(QLatin1String(config.option)))
        return QStringLiteral("the built perfoverlay has no %1 option").arg(QLatin1String(config.option));
    return QString();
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
    const int rounds = int(number("rounds", quick ? 1 : 3));
    const double warmupS = number("warmup", quick ? 0.3 : 1.5);
    const double measureS = number("measure", quick ? 0.5 : 3);
    const unsigned seed = unsigned(number("seed", 16));
    if (!ok)
        return 2;
    if (rounds < 1) {
        std::fprintf(stderr, "bench_freshframes: --rounds: at least one round\n");
        return 2;
    }
    if (!QFileInfo(QStringLiteral(TVX_BENCH_SWAPCOUNTER)).isFile()) {
        std::fprintf(stderr, "bench_freshframes: %s: the frame counter is not built\n", TVX_BENCH_SWAPCOUNTER);
        return 2;
    }

    QVector<Scene> scenes;
    const QString sceneList = args.isSet(QStringLiteral("scenes"))
            ? args.value(QStringLiteral("scenes"))
            : QStringLiteral("demo=" TVX_BENCH_DEMO_SCENE ",light=" TVX_BENCH_LIGHT_SCENE ",still=" TVX_BENCH_STILL_SCENE);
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
    if (args.value(QStringLiteral("configs")) == QLatin1String("all")) {
        for (int i = 0; i < int(std::size(configs)); ++i)
            chosen.append(i);
    } else if (args.isSet(QStringLiteral("configs"))) {
        for (const QString &name : args.value(QStringLiteral("configs")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const Config *config = findConfig(name);
            if (!config) {
                std::fprintf(stderr, "bench_freshframes: --configs: unknown configuration %s\n", qPrintable(name));
                return 2;
            }
            if (!chosen.contains(int(config - configs)))
                chosen.append(int(config - configs));
        }
    } else {
        for (int i = 0; i < int(std::size(configs)); ++i) {
            if (!configs[i].extra)
                chosen.append(i);
        }
    }
    // Every figure is a ratio against the scene alone, or against the row it names.
    for (int i = 0; i < chosen.size(); ++i) {
        const Config &config = configs[chosen[i]];
        const Config *base = config.against ? findConfig(QLatin1String(config.against)) : &configs[0];
        if (!chosen.contains(int(base - configs)))
            chosen.insert(0, int(base - configs)), ++i;
    }
    if (scenes.isEmpty() || loops.isEmpty()) {
        std::fprintf(stderr, "bench_freshframes: no scene or no render loop to run\n");
        return 2;
    }

    // A configuration whose tool is missing, or whose runner option is not built, is left out.
    QProcess help;
    help.start(QStringLiteral(TVX_PERFOVERLAY), {QStringLiteral("--help")});
    help.waitForFinished(30000);
    const QString perfoverlayHelp = QString::fromLocal8Bit(help.readAllStandardOutput());
    QStringList skipped;
    for (int i = chosen.size() - 1; i >= 0; --i) {
        const QString why = unavailable(configs[chosen[i]], perfoverlayHelp);
        if (why.isEmpty())
            continue;
        skipped.prepend(QStringLiteral("%1 (%2)").arg(QLatin1String(configs[chosen[i]].name), why));
        std::fprintf(stderr, "bench_freshframes: %s skipped: %s\n", configs[chosen[i]].name, qPrintable(why));
        chosen.remove(i);
    }

    QVector<Run> runs;
    for (int c : qAsConst(chosen))
        for (int s = 0; s < scenes.size(); ++s)
            for (int l = 0; l < loops.size(); ++l)
                runs.append({c, s, l});

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_freshframes: no temporary directory: %s\n", qPrintable(work.errorString()));
        return 2;
    }
    const QString preload = qEnvironmentVariable("LD_PRELOAD");

    // results[run][round]: the counter's figures, or an error message.
    QVector<QVector<QJsonObject>> results(runs.size(), QVector<QJsonObject>(rounds));
    std::mt19937 random(seed);
    QJsonObject driverInfo;
    int failures = 0;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < rounds; ++round) {
        QVector<int> order(runs.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        for (int index : qAsConst(order)) {
            const Run &run = runs[index];
            const Config &config = configs[run.config];
            const Scene &scene = scenes[run.scene];
            const QString out = work.filePath(QStringLiteral("swaps-%1-%2.json").arg(round).arg(index));
            const QString log = work.filePath(QStringLiteral("stderr-%1-%2.txt").arg(round).arg(index));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QSG_RENDER_LOOP"), loops[run.loop]);
            if (config.overlay)
                env.insert(QStringLiteral("PERFORMANCE_OVERLAY"), QStringLiteral("1"));
            else
                env.remove(QStringLiteral("PERFORMANCE_OVERLAY"));
            // The counter first, so that it sees every swap with whatever a peer adds to it.
            env.insert(QStringLiteral("LD_PRELOAD"),
                       QStringLiteral(TVX_BENCH_SWAPCOUNTER) + (preload.isEmpty() ? QString() : QLatin1Char(':') + preload));
            env.insert(QStringLiteral("TVX_SWAPS_OUT"), out);
            env.insert(QStringLiteral("TVX_SWAPS_WARMUP"), QString::number(warmupS));
            env.insert(QStringLiteral("TVX_SWAPS_MEASURE"), QString::number(measureS));
            for (const QString &pair : QString::fromLatin1(config.env ? config.env : "").split(QLatin1Char(';'), Qt::SkipEmptyParts))
                env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
            QStringList command;
            for (const char *const *word = config.command; word && *word; ++word) {
                const QString w = QString::fromLatin1(*word);
                command << (w == QLatin1String("%perfoverlay") ? QStringLiteral(TVX_PERFOVERLAY)
                            : w == QLatin1String("%scene")     ? scene.path
                            : w == QLatin1String("%self")      ? self
                                                               : w);
            }
            if (!config.command || config.wrapper) {
                command << self << QStringLiteral("--child")
                        << QLatin1String(config.env || config.wrapper ? "none" : config.name)
                        << QStringLiteral("--scene") << scene.path;
            }

            GroupProcess child;
            child.setProcessEnvironment(env);
            child.setStandardOutputFile(QProcess::nullDevice());
            child.setStandardErrorFile(log);
            child.start(command.takeFirst(), command);
            const qint64 timeoutMs = qint64((warmupS + measureS) * 1000) + 60000;
            QElapsedTimer waited;
            waited.start();
            QString error;
            if (!child.waitForStarted(10000))
                error = QStringLiteral("did not start: %1").arg(child.errorString());
            while (error.isEmpty() && !QFileInfo::exists(out)) {
                if (child.waitForFinished(50)) {
                    // A last look: the counter writes before the process is gone.
                    if (!QFileInfo::exists(out))
                        error = QStringLiteral("ended before its window (exit %1): %2").arg(child.exitCode()).arg(lastLine(log));
                    break;
                }
                if (waited.elapsed() > timeoutMs)
                    error = QStringLiteral("no result after %1 s").arg(timeoutMs / 1000);
            }
            stopGroup(child);
            QJsonObject result;
            if (error.isEmpty()) {
                QFile file(out);
                if (file.open(QIODevice::ReadOnly))
                    result = QJsonDocument::fromJson(file.readAll()).object();
                if (result.isEmpty() || !result.value(QStringLiteral("complete")).toBool())
                    error = QStringLiteral("the counter wrote no complete result");
            }
            const QString name = benchmarkName(config, scene, loops[run.loop]);
            if (!error.isEmpty()) {
                ++failures;
                result = QJsonObject{{QStringLiteral("error"), error}};
                std::fprintf(stderr, "round %d/%d  %-48s %s\n", round + 1, rounds, qPrintable(name), qPrintable(error));
            } else {
                if (driverInfo.isEmpty() && !result.value(QStringLiteral("gl_renderer")).toString().isEmpty())
                    driverInfo = result;
                std::fprintf(stderr, "round %d/%d  %-48s %7.1f fps %7.2f ms/frame %7.2f ms CPU/frame %7.0f wake-ups/s\n",
                             round + 1, rounds, qPrintable(name), result.value(QStringLiteral("fps")).toDouble(),
                             result.value(QStringLiteral("interval_mean_ms")).toDouble(),
                             result.value(QStringLiteral("cpu_per_frame_ms")).toDouble(),
                             result.value(QStringLiteral("wakeups_per_s")).toDouble());
            }
            results[index][round] = result;
        }
    }
    std::fprintf(stderr, "bench_freshframes: %d runs in %.0f s\n", int(runs.size()) * rounds, clock.elapsed() / 1e3);

    QJsonObject context;
    context.insert(QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    context.insert(QStringLiteral("executable"), self);
    context.insert(QStringLiteral("num_cpus"), int(sysconf(_SC_NPROCESSORS_ONLN)));
    context.insert(QStringLiteral("mhz_per_cpu"), int(cpuMhz()));
    context.insert(QStringLiteral("cpu_affinity"), affinity());
    context.insert(QStringLiteral("lp_num_threads"), qEnvironmentVariable("LP_NUM_THREADS"));
    context.insert(QStringLiteral("glibc_tunables"), qEnvironmentVariable("GLIBC_TUNABLES"));
    context.insert(QStringLiteral("gl_renderer"), driverInfo.value(QStringLiteral("gl_renderer")).toString());
    context.insert(QStringLiteral("llvmpipe_threads"), driverInfo.value(QStringLiteral("llvmpipe_threads")).toInt());
    context.insert(QStringLiteral("rounds"), rounds);
    context.insert(QStringLiteral("warmup_s"), warmupS);
    context.insert(QStringLiteral("measure_s"), measureS);
    context.insert(QStringLiteral("seed"), int(seed));
    context.insert(QStringLiteral("measured_by"), QStringLiteral("preloaded glXSwapBuffers counter"));
    context.insert(QStringLiteral("skipped"), skipped.join(QStringLiteral("; ")));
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
                // Frame interval and CPU per frame are 0 where fewer than two frames came.
                const double intervalUs = r.value(QStringLiteral("interval_mean_ms")).toDouble() * 1e3;
                const double cpuUs = r.value(QStringLiteral("cpu_per_frame_ms")).toDouble() * 1e3;
                b.insert(QStringLiteral("real_time"), intervalUs);
                b.insert(QStringLiteral("cpu_time"), cpuUs);
                b.insert(QStringLiteral("cpu_us"), cpuUs);
                b.insert(QStringLiteral("frames"), r.value(QStringLiteral("frames")).toDouble());
                b.insert(QStringLiteral("fps"), r.value(QStringLiteral("fps")).toDouble());
                b.insert(QStringLiteral("median_interval_ms"), r.value(QStringLiteral("interval_median_ms")).toDouble());
                b.insert(QStringLiteral("in_14_19ms"), r.value(QStringLiteral("interval_14_19")).toDouble());
                b.insert(QStringLiteral("cpu_per_s"), r.value(QStringLiteral("cpu_per_s")).toDouble());
                b.insert(QStringLiteral("faults"), r.value(QStringLiteral("faults_per_frame")).toDouble());
                b.insert(QStringLiteral("wakeups_per_s"), r.value(QStringLiteral("wakeups_per_s")).toDouble());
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
    args.setApplicationDescription(QStringLiteral(
            "Frame costs of the module's items, its runner and its peers, each in a fresh process,\n"
            "measured by a frame counter preloaded into every process."));
    args.addHelpOption();
    args.addOptions({
        {QStringLiteral("out"), QStringLiteral("Writes the results, as Google Benchmark JSON, to <file>."), QStringLiteral("file")},
        {QStringLiteral("rounds"), QStringLiteral("Rounds of every run (3; 1 with TVX_BENCH_QUICK)."), QStringLiteral("n")},
        {QStringLiteral("warmup"), QStringLiteral("Seconds from the first frame before measuring (1.5; 0.3 quick)."), QStringLiteral("s")},
        {QStringLiteral("measure"), QStringLiteral("Seconds measured (3; 0.5 quick)."), QStringLiteral("s")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the rounds' order (16)."), QStringLiteral("n")},
        {QStringLiteral("scenes"), QStringLiteral("Scenes, as name=file,... (the demo, a light animating scene, a still scene)."), QStringLiteral("list")},
        {QStringLiteral("loops"), QStringLiteral("Render loops (basic,threaded)."), QStringLiteral("list"), QStringLiteral("basic,threaded")},
        {QStringLiteral("configs"), QStringLiteral("Configurations to run (all but the extra ones; all: every one); what they are measured against is always run."), QStringLiteral("list")},
        {QStringLiteral("list"), QStringLiteral("Lists the configurations and exits.")},
        {QStringLiteral("child"), QStringLiteral("Shows one configuration in this process until stopped."), QStringLiteral("config")},
        {QStringLiteral("scene"), QStringLiteral("The child's scene file."), QStringLiteral("file")},
    });
    args.process(*app);

    if (args.isSet(QStringLiteral("list"))) {
        for (const Config &config : configs)
            std::printf("%-26s%s\n", config.name, config.extra ? " (extra)" : "");
        return 0;
    }
    if (!child)
        return runDriver(args, QCoreApplication::applicationFilePath());

    const Config *config = findConfig(args.value(QStringLiteral("child")));
    if (!config || config->command) {
        printChildError(QStringLiteral("unknown configuration %1").arg(args.value(QStringLiteral("child"))));
        return 2;
    }
    return runChild(*static_cast<QGuiApplication *>(app.get()), *config, args.value(QStringLiteral("scene")));
}
