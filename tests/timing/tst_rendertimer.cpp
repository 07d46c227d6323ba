#include "rendertimer.h"
#include "rendertimer_p.h"
#include "timingtestmain.h"

#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr GLenum glQueryResult = 0x8866; // GL_QUERY_RESULT
constexpr GLenum glQueryResultAvailable = 0x8867; // GL_QUERY_RESULT_AVAILABLE

// A context made current on an offscreen surface, as the scene graph's would be.
struct CurrentContext
{
    QOpenGLContext context;
    QOffscreenSurface surface;

    bool make()
    {
        if (!context.create())
            return false;
        surface.setFormat(context.format());
        surface.create();
        return context.makeCurrent(&surface);
    }
    ~CurrentContext() { context.doneCurrent(); }
};

// What the replaced entry points saw. Only the test thread calls them.
struct Calls
{
    int gen = 0;
    int del = 0;
    int begin = 0;
    int end = 0;
    int get = 0;
    int getExt = 0;
    int counter = 0;
    int disjointReads = 0;
    int availability = 0; // GL_QUERY_RESULT_AVAILABLE asked, of either getter
    GLsizei deletedCount = 0;
    GLuint deleted[2 * RenderTimerPrivate::ringSize] = {};
    GLenum lastPname = 0;
    // Queries issued, by name, at `frame`; a result read of a query whose availability was
    // not last answered yes is a read that waits. An elapsed-time query begun while another
    // runs nests.
    int frame = 0;
    int resultDelay = 0; // frames after its issue that a query's result takes to be there
    std::map<GLuint, int> issuedAt;
    std::set<GLuint> saidAvailable;
    int waitingReads = 0;
    int running = 0;
    int nested = 0;
    int total() const { return gen + del + begin + end + get + getExt + counter + disjointReads + availability; }
};
Calls calls;

// Stamps the replaced glGetQueryObjectui64v hands out, by query name.
std::set<GLuint> beginNames;
GLuint64 beginStamp = 0;
GLuint64 endStamp = 0;
// What the replaced glGetQueryObjectui64vEXT stores; negative: nothing at all.
qint64 elapsedToStore = -1;
// What the replaced glGetIntegerv says of GL_GPU_DISJOINT_EXT.
GLint disjointToReport = 0;

void QOPENGLF_APIENTRY recordGenQueries(GLsizei, GLuint *) { ++calls.gen; }
void QOPENGLF_APIENTRY recordDeleteQueries(GLsizei n, const GLuint *ids)
{
    ++calls.del;
    calls.deletedCount = n;
    for (GLsizei i = 0; i < n && i < GLsizei(std::size(calls.deleted)); ++i)
        calls.deleted[i] = ids[i];
}
GLuint elapsedQuery = 0; // the one begun last
void issued(GLuint id)
{
    calls.issuedAt[id] = calls.frame;
    calls.saidAvailable.erase(id);
}
void QOPENGLF_APIENTRY recordBeginQuery(GLenum, GLuint id)
{
    ++calls.begin;
    calls.nested += calls.running > 0;
    ++calls.running;
    elapsedQuery = id;
}
void QOPENGLF_APIENTRY recordEndQuery(GLenum)
{
    ++calls.end;
    --calls.running;
    issued(elapsedQuery);
}
void QOPENGLF_APIENTRY recordQueryCounter(GLuint id, GLenum)
{
    ++calls.counter;
    issued(id);
}
// Answers GL_QUERY_RESULT_AVAILABLE as a driver would: yes once the query is resultDelay
// frames old. True when the call asked for availability.
bool answerAvailability(GLuint id, GLenum pname, GLuint64 *params)
{
    if (pname != glQueryResultAvailable)
        return false;
    ++calls.availability;
    const auto found = calls.issuedAt.find(id);
    const bool ready = found == calls.issuedAt.end() || calls.frame - found->second >= calls.resultDelay;
    if (ready)
        calls.saidAvailable.insert(id);
    *params = ready;
    return true;
}
void recordResultRead(GLuint id, GLenum pname)
{
    calls.lastPname = pname;
    calls.waitingReads += !calls.saidAvailable.count(id);
}
void QOPENGLF_APIENTRY fakeStamps(GLuint id, GLenum pname, GLuint64 *params)
{
    if (answerAvailability(id, pname, params))
        return;
    ++calls.get;
    recordResultRead(id, pname);
    *params = beginNames.count(id) ? beginStamp : endStamp;
}
void QOPENGLF_APIENTRY fakeElapsed(GLuint id, GLenum pname, GLuint64 *params)
{
    if (answerAvailability(id, pname, params))
        return;
    ++calls.getExt;
    recordResultRead(id, pname);
    if (elapsedToStore >= 0)
        *params = GLuint64(elapsedToStore);
}

void QOPENGLF_APIENTRY fakeDisjoint(GLenum pname, GLint *data)
{
    if (pname != 0x8FBB) // GL_GPU_DISJOINT_EXT
        return;
    ++calls.disjointReads;
    *data = disjointToReport;
}

// Points every entry point of the timer at a recorder.
void replaceAll(RenderTimerPrivate *d)
{
    d->glGenQueries = recordGenQueries;
    d->glDeleteQueries = recordDeleteQueries;
    d->glBeginQuery = recordBeginQuery;
    d->glEndQuery = recordEndQuery;
    d->glGetQueryObjectui64v = fakeStamps;
    d->glGetQueryObjectui64vEXT = fakeElapsed;
    d->glQueryCounter = recordQueryCounter;
    d->glGetIntegerv = fakeDisjoint;
}

// Ends the frame and takes its time once the driver has it, asking again (and flushing) as
// an application's next frames would; the timer itself never waits.
qint64 stopAndTake(RenderTimer &timer)
{
    timer.stop();
    qint64 time = 0;
    QElapsedTimer waited;
    waited.start();
    while (!timer.takeTime(&time)) {
        if (waited.hasExpired(10000))
            return std::numeric_limits<qint64>::min();
        if (QOpenGLContext *context = QOpenGLContext::currentContext())
            context->functions()->glFlush();
        QThread::usleep(100);
    }
    return time;
}

// The driver's own result getter, watched: the rendering thread alone calls it.
RenderTimerPrivate::GetQueryObjectui64v realGet = nullptr;
std::set<GLuint> realSaidAvailable;
std::atomic<int> realResultReads{0};
std::atomic<int> realWaitingReads{0};
void QOPENGLF_APIENTRY watchedGet(GLuint id, GLenum pname, GLuint64 *params)
{
    realGet(id, pname, params);
    if (pname == glQueryResultAvailable) {
        if (*params)
            realSaidAvailable.insert(id);
        return;
    }
    ++realResultReads;
    if (!realSaidAvailable.erase(id))
        ++realWaitingReads;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An animated scene that renders continuously; `layers` window-sized translucent
// rectangles make each frame as heavy as wanted.
const QByteArray scene = R"(
import QtQuick 2.15
Item {
    width: 480; height: 360
    property int layers: 0
    Rectangle {
        width: 40; height: 40; color: "red"
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }
    Repeater {
        model: parent.layers
        Rectangle { width: 480; height: 360; color: Qt.rgba(index % 2, 0.5, 1 - index % 2, 0.25) }
    }
}
)";

} // namespace

class tst_RenderTimer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        calls = Calls();
        disjointToReport = 0;
    }
    void availability_data();
    void availability();
    void setupAndTeardown_data();
    void setupAndTeardown();
    void neverSetUp();
    void arbStamps_data();
    void arbStamps();
    void extElapsed_data();
    void extElapsed();
    void timestampCounterWithoutBits();
    void disjointFrames_data();
    void disjointFrames();
    void resultsComeLate_data();
    void resultsComeLate();
    void timesWithinCpuTime_data();
    void timesWithinCpuTime();
    void firstMeasurement_data();
    void firstMeasurement();
    void timerGoneWhileItsQueryRuns();
    void newContextAtOldAddress();
    void methodOutsideEnumeration();
    void softwareRenderers_data();
    void softwareRenderers();
    void destructionMakesNoGLCall_data();
    void destructionMakesNoGLCall();
    void noCurrentContext_data();
    void noCurrentContext();
    void measuresRealFrames_data();
    void measuresRealFrames();
};

// One row per driver configuration. Each row runs only in a process started with its
// Mesa overrides and API, and first checks that the context really is what the row relies on.
void tst_RenderTimer::availability_data()
{
    QTest::addColumn<bool>("es");
    QTest::addColumn<QByteArray>("versionOverride");
    QTest::addColumn<QByteArray>("extensionOverride");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("listsArb");
    QTest::addColumn<bool>("listsExt");
    QTest::addColumn<bool>("listsDisjoint");
    QTest::addColumn<bool>("arbAvailable");
    QTest::addColumn<bool>("extAvailable");
    QTest::addColumn<RenderTimer::TimerType>("optimal");

    QTest::newRow("default") << false << QByteArray() << QByteArray() << 4 << 5 << true << true << false
                             << true << true << RenderTimer::ARBTimerQuery;
    QTest::newRow("gl31-both") << false << QByteArray("3.1") << QByteArray() << 3 << 1 << true << true << false
                               << false << true << RenderTimer::EXTTimerQuery;
    QTest::newRow("gl41-arb") << false << QByteArray("4.1COMPAT") << QByteArray("-GL_EXT_timer_query") << 4 << 1
                              << true << false << false << true << false << RenderTimer::ARBTimerQuery;
    QTest::newRow("gl32-both") << false << QByteArray("3.2COMPAT") << QByteArray() << 3 << 2 << true << true << false
                               << true << true << RenderTimer::ARBTimerQuery;
    QTest::newRow("gl21-arb") << false << QByteArray("2.1") << QByteArray("-GL_EXT_timer_query") << 2 << 1
                              << true << false << false << false << false << RenderTimer::Trivial;
    QTest::newRow("gl41-neither") << false << QByteArray("4.1COMPAT") << QByteArray("-GL_ARB_timer_query -GL_EXT_timer_query")
                                  << 4 << 1 << false << false << false << false << false << RenderTimer::Trivial;
    // OpenGL ES: the version comes from MESA_GLES_VERSION_OVERRIDE; the desktop extensions
    // are never listed, and GL_EXT_disjoint_timer_query gives both query methods.
    QTest::newRow("es32") << true << QByteArray() << QByteArray() << 3 << 2 << false << false << true
                          << true << true << RenderTimer::ARBTimerQuery;
    QTest::newRow("es20") << true << QByteArray("2.0") << QByteArray() << 2 << 0 << false << false << true
                          << true << true << RenderTimer::ARBTimerQuery;
    QTest::newRow("es32-none") << true << QByteArray() << QByteArray("-GL_EXT_disjoint_timer_query") << 3 << 2
                               << false << false << false << false << false << RenderTimer::Trivial;
}

void tst_RenderTimer::availability()
{
    QFETCH(bool, es);
    QFETCH(QByteArray, versionOverride);
    QFETCH(QByteArray, extensionOverride);
    const char *const versionVariable = es ? "MESA_GLES_VERSION_OVERRIDE" : "MESA_GL_VERSION_OVERRIDE";
    if (qgetenv(versionVariable) != versionOverride || qgetenv("MESA_EXTENSION_OVERRIDE") != extensionOverride
            || tvxTestOpenGlEs() != es)
        QSKIP("needs its own process with this row's Mesa overrides and API");

    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, listsArb);
    QFETCH(bool, listsExt);
    QFETCH(bool, listsDisjoint);
    CurrentContext gl;
    QVERIFY(gl.make());
    QCOMPARE(gl.context.isOpenGLES(), es);
    const QSurfaceFormat format = gl.context.format();
    QCOMPARE(format.majorVersion(), major);
    QCOMPARE(format.minorVersion(), minor);
    QCOMPARE(gl.context.hasExtension("GL_ARB_timer_query"), listsArb);
    QCOMPARE(gl.context.hasExtension("GL_EXT_timer_query"), listsExt);
    QCOMPARE(gl.context.hasExtension("GL_EXT_disjoint_timer_query"), listsDisjoint);

    QFETCH(bool, arbAvailable);
    QFETCH(bool, extAvailable);
    QFETCH(RenderTimer::TimerType, optimal);
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::ARBTimerQuery), arbAvailable);
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::EXTTimerQuery), extAvailable);
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::Trivial), true);
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::Automatic), false);
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::TimerType(4)), false);
    QCOMPARE(RenderTimer::optimalTimerType(), optimal);

    RenderTimer timer;
    RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
    timer.setup(RenderTimer::Automatic);
    QCOMPARE(d->type, optimal);
    timer.start();
    QVERIFY(stopAndTake(timer) > 0);
    timer.teardown();

    // Each method available is set up by the names of the context's API, and measures.
    for (RenderTimer::TimerType type : {RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery}) {
        if (!RenderTimer::isAvailable(type))
            continue;
        timer.setup(type);
        QCOMPARE(d->type, type);
        QCOMPARE(d->es, es);
        const QByteArray suffix = es ? "EXT" : "";
        QVERIFY(reinterpret_cast<QFunctionPointer>(d->glGenQueries) == gl.context.getProcAddress("glGenQueries" + suffix));
        if (type == RenderTimer::ARBTimerQuery)
            QVERIFY(reinterpret_cast<QFunctionPointer>(d->glQueryCounter) == gl.context.getProcAddress("glQueryCounter" + suffix));
        else
            QVERIFY(reinterpret_cast<QFunctionPointer>(d->glBeginQuery) == gl.context.getProcAddress("glBeginQuery" + suffix));
        for (int i = 0; i < 3; ++i) {
            timer.start();
            gl.context.functions()->glClear(GL_COLOR_BUFFER_BIT);
            const qint64 measured = stopAndTake(timer);
            if (i > 0) // llvmpipe's very first elapsed time may read as the uptime, that is -1
                QVERIFY2(measured > 0, QByteArray::number(measured));
        }
        timer.teardown();
    }
}

// setup() stores the resolved method and makes its query objects; teardown() deletes
// exactly those, through the stored entry point, and resets nothing.
void tst_RenderTimer::setupAndTeardown_data()
{
    QTest::addColumn<RenderTimer::TimerType>("requested");
    QTest::addColumn<RenderTimer::TimerType>("inForce");
    QTest::addColumn<int>("queryCount");

    // A ring of frames: two timestamps or one elapsed-time query each.
    constexpr int ring = RenderTimerPrivate::ringSize;
    QTest::newRow("automatic") << RenderTimer::Automatic << RenderTimer::ARBTimerQuery << 2 * ring;
    QTest::newRow("arb") << RenderTimer::ARBTimerQuery << RenderTimer::ARBTimerQuery << 2 * ring;
    QTest::newRow("ext") << RenderTimer::EXTTimerQuery << RenderTimer::EXTTimerQuery << ring;
    QTest::newRow("trivial") << RenderTimer::Trivial << RenderTimer::Trivial << 0;
}

void tst_RenderTimer::setupAndTeardown()
{
    QFETCH(RenderTimer::TimerType, requested);
    QFETCH(RenderTimer::TimerType, inForce);
    QFETCH(int, queryCount);
    CurrentContext gl;
    QVERIFY(gl.make());
    QVERIFY(RenderTimer::isAvailable(RenderTimer::ARBTimerQuery));

    RenderTimer timer;
    RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
    timer.setup(requested);
    QCOMPARE(d->type, inForce);
    GLuint names[std::size(d->queries)];
    std::copy(std::begin(d->queries), std::end(d->queries), names);
    QCOMPARE(std::set<GLuint>(names, names + queryCount).size(), size_t(queryCount));
    QVERIFY(std::find(names, names + queryCount, GLuint(0)) == names + queryCount);

    const auto realDelete = d->glDeleteQueries;
    d->glDeleteQueries = recordDeleteQueries;
    timer.teardown();
    QCOMPARE(calls.del, queryCount ? 1 : 0);
    QCOMPARE(int(calls.deletedCount), queryCount);
    for (int i = 0; i < queryCount; ++i)
        QCOMPARE(calls.deleted[i], names[i]);
    QCOMPARE(d->type, inForce);
    QVERIFY(std::equal(names, names + queryCount, d->queries));
    if (realDelete)
        realDelete(queryCount, names);
}

// A timer never set up measures with the CPU clock, in nanoseconds.
void tst_RenderTimer::neverSetUp()
{
    CurrentContext gl;
    QVERIFY(gl.make());
    RenderTimer timer;
    QCOMPARE(RenderTimerPrivate::get(&timer)->type, RenderTimer::Trivial);
    QCOMPARE(stopAndTake(timer), qint64(0)); // nothing started yet
    timer.teardown();
    timer.start();
    QThread::usleep(3000);
    const qint64 elapsed = stopAndTake(timer);
    QVERIFY2(elapsed >= 3000000 && elapsed < 3000000000LL, QByteArray::number(elapsed));
}

void tst_RenderTimer::arbStamps_data()
{
    QTest::addColumn<quint64>("begin");
    QTest::addColumn<quint64>("end");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("measured") << quint64(1000000) << quint64(1250000) << qint64(250000);
    // The GPU cannot take longer than the CPU clock ran from start() to the result's reading.
    QTest::newRow("longer than start to stop") << quint64(1000000) << quint64(1000000 + 10000000000ULL) << qint64(-1);
    QTest::newRow("uptime as the begin stamp's distance") << quint64(1) << quint64(3800000000000ULL) << qint64(-1);
    QTest::newRow("begin 0") << quint64(0) << quint64(1250000) << qint64(-1);
    QTest::newRow("end 0") << quint64(1000000) << quint64(0) << qint64(-1);
    QTest::newRow("both 0") << quint64(0) << quint64(0) << qint64(-1);
    QTest::newRow("end below begin") << quint64(1250000) << quint64(1000000) << qint64(-250000);
    QTest::newRow("64-bit stamps") << quint64(0x100000000ULL) << quint64(0x100000000ULL + 7) << qint64(7);
}

void tst_RenderTimer::arbStamps()
{
    QFETCH(quint64, begin);
    QFETCH(quint64, end);
    QFETCH(qint64, expected);
    CurrentContext gl;
    QVERIFY(gl.make());

    RenderTimer timer;
    RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
    timer.setup(RenderTimer::ARBTimerQuery);
    QCOMPARE(d->type, RenderTimer::ARBTimerQuery);
    beginNames = {d->queries[0]};
    beginStamp = begin;
    endStamp = end;
    d->glGetQueryObjectui64v = fakeStamps;

    timer.start();
    QThread::usleep(2000); // every plausible row fits in the time from start to stop
    QCOMPARE(stopAndTake(timer), expected);
    QCOMPARE(calls.get, 2); // both stamps read before either is judged
    QCOMPARE(calls.lastPname, glQueryResult);
    timer.teardown();
}

void tst_RenderTimer::extElapsed_data()
{
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("measured") << qint64(123456) << qint64(123456);
    QTest::newRow("zero") << qint64(0) << qint64(0);
    // Failed measurements: the driver stored nothing, or more time than passed on the CPU
    // from start() to the result's reading (llvmpipe's first frame reads as the uptime).
    QTest::newRow("nothing stored") << qint64(-1) << qint64(-1);
    QTest::newRow("longer than start to stop") << qint64(10000000000LL) << qint64(-1);
    QTest::newRow("uptime") << qint64(3800000000000LL) << qint64(-1);
}

void tst_RenderTimer::extElapsed()
{
    QFETCH(qint64, stored);
    QFETCH(qint64, expected);
    CurrentContext gl;
    QVERIFY(gl.make());

    RenderTimer timer;
    RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
    timer.setup(RenderTimer::EXTTimerQuery);
    QCOMPARE(d->type, RenderTimer::EXTTimerQuery);
    elapsedToStore = stored;
    d->glGetQueryObjectui64vEXT = fakeElapsed;

    timer.start();
    QThread::usleep(2000);
    QCOMPARE(stopAndTake(timer), expected);
    QCOMPARE(calls.getExt, 1);
    QCOMPARE(calls.lastPname, glQueryResult);
    timer.teardown();
}

// GL_EXT_disjoint_timer_query lets a driver give the timestamp counter no bits: timestamps are
// then not available on OpenGL ES, the elapsed-time query still is, and Automatic takes it.
// Every driver here has the bits: the answer is faked.
void tst_RenderTimer::timestampCounterWithoutBits()
{
    CurrentContext gl;
    QVERIFY(gl.make());
    if (!gl.context.isOpenGLES() || !gl.context.hasExtension("GL_EXT_disjoint_timer_query"))
        QSKIP("needs OpenGL ES with GL_EXT_disjoint_timer_query");
    static GLint bitsToReport = 0;
    static GLenum askedTarget = 0;
    RenderTimerPrivate::testGetQueryiv = [](GLenum target, GLenum pname, GLint *params) {
        askedTarget = target;
        if (pname == 0x8864) // GL_QUERY_COUNTER_BITS_EXT
            *params = bitsToReport;
    };
    const auto restore = qScopeGuard([] { RenderTimerPrivate::testGetQueryiv = nullptr; });

    bitsToReport = 0;
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::ARBTimerQuery), false);
    QCOMPARE(askedTarget, GLenum(0x8E28)); // GL_TIMESTAMP_EXT
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::EXTTimerQuery), true);
    QCOMPARE(RenderTimer::optimalTimerType(), RenderTimer::EXTTimerQuery);
    bitsToReport = 36;
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::ARBTimerQuery), true);
    QCOMPARE(RenderTimer::optimalTimerType(), RenderTimer::ARBTimerQuery);
}

// On OpenGL ES a frame during which the GPU's clock was disjoint is a failed measurement,
// whatever the queries stored, and the flag is read once per result. Desktop OpenGL has no
// such flag and reads none. No driver makes its clock disjoint on demand: the flag is faked.
void tst_RenderTimer::disjointFrames_data()
{
    QTest::addColumn<RenderTimer::TimerType>("type");
    QTest::addColumn<GLint>("disjoint");

    QTest::newRow("arb, disjoint") << RenderTimer::ARBTimerQuery << GLint(1);
    QTest::newRow("arb, steady") << RenderTimer::ARBTimerQuery << GLint(0);
    QTest::newRow("ext, disjoint") << RenderTimer::EXTTimerQuery << GLint(1);
    QTest::newRow("ext, steady") << RenderTimer::EXTTimerQuery << GLint(0);
}

void tst_RenderTimer::disjointFrames()
{
    QFETCH(RenderTimer::TimerType, type);
    QFETCH(GLint, disjoint);
    CurrentContext gl;
    QVERIFY(gl.make());
    const bool es = gl.context.isOpenGLES();

    RenderTimer timer;
    RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
    timer.setup(type);
    QCOMPARE(d->type, type);
    QCOMPARE(d->es, es);
    d->glGetIntegerv = fakeDisjoint;
    disjointToReport = disjoint;
    beginNames = {d->queries[0]};
    beginStamp = 1000000;
    endStamp = 1250000;
    elapsedToStore = 250000;
    d->glGetQueryObjectui64v = fakeStamps;
    d->glGetQueryObjectui64vEXT = fakeElapsed;

    timer.start();
    QThread::usleep(1000);
    QCOMPARE(stopAndTake(timer), es && disjoint ? qint64(-1) : qint64(250000));
    QCOMPARE(calls.disjointReads, es ? 1 : 0);
    timer.teardown();
}

// Each frame's result is read once the driver says it is there, never before (a read that
// would wait): a frame or more later, in the order the frames were stopped, each once. A frame
// still without a result when the ring is full is a failed measurement, and its slot is used
// again. Elapsed-time queries never nest. The driver's answers are faked, a result being there
// `delay` frames after its frame.
void tst_RenderTimer::resultsComeLate_data()
{
    QTest::addColumn<RenderTimer::TimerType>("type");
    QTest::addColumn<int>("delay");

    constexpr int ring = RenderTimerPrivate::ringSize;
    for (RenderTimer::TimerType type : {RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery}) {
        const char *name = type == RenderTimer::ARBTimerQuery ? "arb" : "ext";
        QTest::addRow("%s, at once", name) << type << 0;
        QTest::addRow("%s, a frame late", name) << type << 1;
        QTest::addRow("%s, as late as the ring holds", name) << type << ring - 1;
        QTest::addRow("%s, later than the ring holds", name) << type << ring;
        QTest::addRow("%s, never", name) << type << 1000;
    }
}

void tst_RenderTimer::resultsComeLate()
{
    QFETCH(RenderTimer::TimerType, type);
    QFETCH(int, delay);
    CurrentContext gl;
    QVERIFY(gl.make());
    RenderTimer timer;
    RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
    timer.setup(type);
    QCOMPARE(d->type, type);
    beginNames.clear();
    for (int i = 0; i < RenderTimerPrivate::ringSize; ++i)
        beginNames.insert(d->queries[2 * i]);
    beginStamp = 1000000;
    endStamp = 1250000;
    elapsedToStore = 250000;
    d->glQueryCounter = recordQueryCounter;
    d->glBeginQuery = recordBeginQuery;
    d->glEndQuery = recordEndQuery;
    d->glGetQueryObjectui64v = fakeStamps;
    d->glGetQueryObjectui64vEXT = fakeElapsed;
    calls.resultDelay = delay;

    struct Taken
    {
        quint64 tag;
        qint64 time;
        int at; // the frame after whose stop it came
    };
    std::vector<Taken> taken;
    constexpr int frames = 12;
    for (int frame = 0; frame < frames; ++frame) {
        calls.frame = frame;
        timer.start();
        QThread::usleep(300); // longer than the GPU's faked time
        timer.stop(quint64(frame));
        Taken next{0, 0, frame};
        while (timer.takeTime(&next.time, &next.tag))
            taken.push_back(next);
    }
    timer.teardown();

    constexpr int ring = RenderTimerPrivate::ringSize;
    const bool inTime = delay < ring;
    QCOMPARE(int(taken.size()), frames - (inTime ? delay : ring - 1));
    for (size_t i = 0; i < taken.size(); ++i) {
        QCOMPARE(taken[i].tag, quint64(i));
        QCOMPARE(taken[i].at - int(taken[i].tag), inTime ? delay : ring - 1);
        QCOMPARE(taken[i].time, inTime ? qint64(250000) : qint64(-1));
    }
    QCOMPARE(calls.waitingReads, 0);
    QCOMPARE(calls.nested, 0);
    QVERIFY(calls.availability > 0);
}

// Real frames of a fresh context, each timed on the CPU around start() and stop(): after the
// first, the GPU's time is positive and no longer than that.
void tst_RenderTimer::timesWithinCpuTime_data()
{
    QTest::addColumn<RenderTimer::TimerType>("type");

    QTest::newRow("arb") << RenderTimer::ARBTimerQuery;
    QTest::newRow("ext") << RenderTimer::EXTTimerQuery;
}

void tst_RenderTimer::timesWithinCpuTime()
{
    QFETCH(RenderTimer::TimerType, type);
    CurrentContext gl;
    QVERIFY(gl.make());
    RenderTimer timer;
    timer.setup(type);
    QCOMPARE(RenderTimerPrivate::get(&timer)->type, type);
    QOpenGLFunctions *f = gl.context.functions();
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer wall;
        wall.start();
        timer.start();
        for (int j = 0; j < 20; ++j)
            f->glClear(GL_COLOR_BUFFER_BIT);
        const qint64 measured = stopAndTake(timer);
        const qint64 waited = wall.nsecsElapsed();
        if (i > 0) // llvmpipe's very first elapsed time may read as the uptime, that is -1
            QVERIFY2(measured > 0 && measured <= waited,
                     qPrintable(QStringLiteral("frame %1: %2 ns measured in %3 ns").arg(i).arg(measured).arg(waited)));
    }
    timer.teardown();
}

// The very first measurement of a fresh context, with the driver as it is: a time no longer
// than the CPU waited from start() to the end of stop(), or -1.
void tst_RenderTimer::firstMeasurement_data()
{
    timesWithinCpuTime_data();
}

void tst_RenderTimer::firstMeasurement()
{
    QFETCH(RenderTimer::TimerType, type);
    CurrentContext gl;
    QVERIFY(gl.make());
    RenderTimer timer;
    timer.setup(type);
    QCOMPARE(RenderTimerPrivate::get(&timer)->type, type);

    QElapsedTimer wall;
    wall.start();
    timer.start();
    gl.context.functions()->glClear(GL_COLOR_BUFFER_BIT);
    const qint64 measured = stopAndTake(timer);
    const qint64 waited = wall.nsecsElapsed();
    QVERIFY2(measured == -1 || (measured >= 0 && measured <= waited),
             qPrintable(QStringLiteral("%1 ns measured in %2 ns").arg(measured).arg(waited)));
    timer.teardown();
}

// A timer destroyed (no OpenGL call) or torn down while its elapsed-time query runs leaves
// no query open: the next timer on the thread measures its own frames, and a query of
// that kind can begin again.
void tst_RenderTimer::timerGoneWhileItsQueryRuns()
{
    CurrentContext gl;
    QVERIFY(gl.make());
    QOpenGLFunctions *f = gl.context.functions();
    // By the names of the context's API: OpenGL ES 2.0 has queries only by extension.
    RenderTimerPrivate queries;
    const QByteArray suffix = gl.context.isOpenGLES() ? "EXT" : "";
    queries.glGenQueries = reinterpret_cast<RenderTimerPrivate::GenQueries>(gl.context.getProcAddress("glGenQueries" + suffix));
    queries.glDeleteQueries = reinterpret_cast<RenderTimerPrivate::DeleteQueries>(gl.context.getProcAddress("glDeleteQueries" + suffix));
    queries.glBeginQuery = reinterpret_cast<RenderTimerPrivate::BeginQuery>(gl.context.getProcAddress("glBeginQuery" + suffix));
    queries.glEndQuery = reinterpret_cast<RenderTimerPrivate::EndQuery>(gl.context.getProcAddress("glEndQuery" + suffix));
    QVERIFY(queries.glGenQueries && queries.glDeleteQueries && queries.glBeginQuery && queries.glEndQuery);
    const auto canBeginQuery = [f, &queries] {
        GLuint query = 0;
        queries.glGenQueries(1, &query);
        while (f->glGetError() != GL_NO_ERROR) {
        }
        queries.glBeginQuery(0x88BF, query); // GL_TIME_ELAPSED
        const bool begun = f->glGetError() == GL_NO_ERROR;
        if (begun)
            queries.glEndQuery(0x88BF);
        queries.glDeleteQueries(1, &query);
        return begun;
    };

    auto gone = std::make_unique<RenderTimer>();
    gone->setup(RenderTimer::EXTTimerQuery);
    gone->start();
    gone.reset();

    // Its first frame's query cannot begin while the other one runs: that frame never has a
    // result, and is given up once the ring is full; the frames after it are measured.
    RenderTimer next;
    next.setup(RenderTimer::EXTTimerQuery);
    constexpr int frames = 2 * RenderTimerPrivate::ringSize;
    std::vector<qint64> times;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < frames; ++i) {
        next.start();
        f->glClear(GL_COLOR_BUFFER_BIT);
        next.stop();
        f->glFinish(); // the GPU done with the frame before the next, whatever the machine's load
        for (qint64 time = 0; next.takeTime(&time);)
            times.push_back(time);
    }
    QCOMPARE(int(times.size()), frames);
    for (int i = 0; i < frames; ++i) {
        QVERIFY2(times[i] <= wall.nsecsElapsed(), QByteArray::number(times[i]));
        if (i > 0)
            QVERIFY2(times[i] >= 0, qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(times[i])));
    }
    QVERIFY(canBeginQuery());

    next.start();
    next.teardown();
    QVERIFY(canBeginQuery());
}

// A context made where one that went with a query running lay: the thread lives on, as under
// the basic loop, and the new context's timer measures its own frames from the first.
void tst_RenderTimer::newContextAtOldAddress()
{
    alignas(QOpenGLContext) unsigned char storage[sizeof(QOpenGLContext)];
    QOffscreenSurface surface;
    surface.create();
    const auto makeContext = [&] {
        auto *context = new (storage) QOpenGLContext;
        return context->create() && context->makeCurrent(&surface) ? context : nullptr;
    };

    QOpenGLContext *first = makeContext();
    QVERIFY(first);
    {
        RenderTimer gone;
        gone.setup(RenderTimer::EXTTimerQuery);
        gone.start(); // its frame's end never comes: the context goes first
    }
    first->doneCurrent();
    first->~QOpenGLContext();

    QOpenGLContext *second = makeContext();
    QVERIFY(second);
    QCOMPARE(static_cast<void *>(second), static_cast<void *>(first));
    QOpenGLFunctions *f = second->functions();
    {
        RenderTimer timer;
        timer.setup(RenderTimer::EXTTimerQuery);
        QCOMPARE(RenderTimerPrivate::get(&timer)->type, RenderTimer::EXTTimerQuery);
        while (f->glGetError() != GL_NO_ERROR) {
        }
        for (int i = 0; i < 3; ++i) {
            timer.start();
            f->glClear(GL_COLOR_BUFFER_BIT);
            const qint64 measured = stopAndTake(timer);
            QCOMPARE(f->glGetError(), GLenum(GL_NO_ERROR));
            if (i > 0) // llvmpipe's very first elapsed time may read as the uptime, that is -1
                QVERIFY2(measured >= 0, QByteArray::number(measured));
        }
        timer.teardown();
    }
    second->doneCurrent();
    second->~QOpenGLContext();
}

void tst_RenderTimer::softwareRenderers_data()
{
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<bool>("software");
    QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
    QTest::newRow("softpipe") << "softpipe" << true;
    QTest::newRow("swrast") << "Software Rasterizer" << true;
    QTest::newRow("SwiftShader") << "Google SwiftShader" << true;
    QTest::newRow("SwiftShader under ANGLE") << "ANGLE (Google, Vulkan 1.1.0 (SwiftShader Device (Subzero)), SwiftShader driver)" << true;
    QTest::newRow("swr") << "SWR (LLVM 11.0.0, 256 bits)" << true;
    QTest::newRow("Windows") << "GDI Generic" << true;
    QTest::newRow("Windows' WARP") << "Microsoft Basic Render Driver" << true;
    QTest::newRow("macOS") << "Apple Software Renderer" << true;
    QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
    QTest::newRow("AMD, built with LLVM") << "AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)" << false;
    QTest::newRow("NVIDIA") << "NVIDIA GeForce RTX 3080/PCIe/SSE2" << false;
    QTest::newRow("virgl") << "virgl" << false;
    QTest::newRow("a word holding swr") << "Answring GPU" << false;
    QTest::newRow("unknown yet") << "" << false;
}

// The overlay's automatic method takes the CPU clock on these, decided when the timer is set up,
// and its softwareRenderer says so.
void tst_RenderTimer::softwareRenderers()
{
    QFETCH(QString, renderer);
    QFETCH(bool, software);
    QCOMPARE(RenderTimer::isSoftwareRenderer(renderer), software);
}

void tst_RenderTimer::methodOutsideEnumeration()
{
    CurrentContext gl;
    QVERIFY(gl.make());
    RenderTimer timer;
    RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
    timer.setup(RenderTimer::TimerType(42));
    QCOMPARE(int(d->type), 42);

    replaceAll(d);
    timer.start();
    QCOMPARE(stopAndTake(timer), qint64(0));
    timer.teardown();
    QCOMPARE(calls.total(), 0);
}

void tst_RenderTimer::destructionMakesNoGLCall_data()
{
    QTest::addColumn<RenderTimer::TimerType>("type");
    QTest::addColumn<bool>("contextCurrent");

    QTest::newRow("arb, context current") << RenderTimer::ARBTimerQuery << true;
    QTest::newRow("arb, no context") << RenderTimer::ARBTimerQuery << false;
    QTest::newRow("ext, context current") << RenderTimer::EXTTimerQuery << true;
    QTest::newRow("ext, no context") << RenderTimer::EXTTimerQuery << false;
}

void tst_RenderTimer::destructionMakesNoGLCall()
{
    QFETCH(RenderTimer::TimerType, type);
    QFETCH(bool, contextCurrent);
    CurrentContext gl;
    QVERIFY(gl.make());

    auto timer = std::make_unique<RenderTimer>();
    timer->setup(type);
    RenderTimerPrivate *d = RenderTimerPrivate::get(timer.get());
    QCOMPARE(d->type, type);
    QVERIFY(d->queries[0] != 0);
    replaceAll(d);
    timer->start();
    timer->stop();
    calls = Calls();

    if (!contextCurrent)
        gl.context.doneCurrent();
    timer.reset();
    QCOMPARE(calls.total(), 0);
}

// Without a current context nothing is available, every method falls back to the CPU
// clock (an explicit query method included: its entry points cannot be resolved), and
// nothing crashes.
void tst_RenderTimer::noCurrentContext_data()
{
    QTest::addColumn<RenderTimer::TimerType>("requested");

    QTest::newRow("automatic") << RenderTimer::Automatic;
    QTest::newRow("trivial") << RenderTimer::Trivial;
    QTest::newRow("arb") << RenderTimer::ARBTimerQuery;
    QTest::newRow("ext") << RenderTimer::EXTTimerQuery;
}

void tst_RenderTimer::noCurrentContext()
{
    QFETCH(RenderTimer::TimerType, requested);
    QVERIFY(!QOpenGLContext::currentContext());
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::ARBTimerQuery), false);
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::EXTTimerQuery), false);
    QCOMPARE(RenderTimer::isAvailable(RenderTimer::Trivial), true);
    QCOMPARE(RenderTimer::optimalTimerType(), RenderTimer::Trivial);

    RenderTimer timer;
    RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
    timer.setup(requested);
    QCOMPARE(d->type, RenderTimer::Trivial);
    QCOMPARE(stopAndTake(timer), qint64(0));
    timer.start();
    QThread::usleep(1000);
    QVERIFY(stopAndTake(timer) >= 1000000);
    timer.teardown();
}

// Each method measures real frames of a real window: positive times that grow when the
// scene is made heavier. Medians over many frames keep single slow frames out.
void tst_RenderTimer::measuresRealFrames_data()
{
    QTest::addColumn<RenderTimer::TimerType>("type");

    QTest::newRow("trivial") << RenderTimer::Trivial;
    QTest::newRow("arb") << RenderTimer::ARBTimerQuery;
    QTest::newRow("ext") << RenderTimer::EXTTimerQuery;
}

void tst_RenderTimer::measuresRealFrames()
{
    QFETCH(RenderTimer::TimerType, type);

    struct Log
    {
        std::mutex mutex;
        std::vector<qint64> times;
        std::vector<quint64> tags;
        RenderTimer::TimerType inForce = RenderTimer::Automatic;
        size_t count()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return times.size();
        }
    } log;
    log.times.reserve(256);
    log.tags.reserve(256);
    realSaidAvailable.clear();
    realResultReads = 0;
    realWaitingReads = 0;

    RenderTimer timer;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(scene, QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(root, qPrintable(component.errorString()));

    auto window = std::make_unique<QQuickWindow>();
    // The timer is driven the way the rendering times item drives it, on the thread that
    // renders, with the window's context current.
    // renders, with the window's context current, the driver's result reads watched.
    connect(window.get(), &QQuickWindow::sceneGraphInitialized, window.get(), [&] {
        timer.setup(type);
        RenderTimerPrivate *d = RenderTimerPrivate::get(&timer);
        for (RenderTimerPrivate::GetQueryObjectui64v *get : {&d->glGetQueryObjectui64v, &d->glGetQueryObjectui64vEXT}) {
            if (*get) {
                realGet = *get;
                *get = watchedGet;
            }
        }
        std::lock_guard<std::mutex> lock(log.mutex);
        log.inForce = d->type;
    }, Qt::DirectConnection);
    connect(window.get(), &QQuickWindow::sceneGraphInvalidated, window.get(), [&] { timer.teardown(); },
            Qt::DirectConnection);
    connect(window.get(), type == RenderTimer::Trivial ? &QQuickWindow::beforeRendering : &QQuickWindow::beforeRenderPassRecording,
            window.get(), [&] { timer.start(); }, Qt::DirectConnection);
    quint64 frame = 0;
    connect(window.get(), &QQuickWindow::afterRendering, window.get(), [&] {
        timer.stop(++frame);
        qint64 time = 0;
        quint64 tag = 0;
        while (timer.takeTime(&time, &tag)) {
            std::lock_guard<std::mutex> lock(log.mutex);
            if (log.times.size() < log.times.capacity()) {
                log.times.push_back(time);
                log.tags.push_back(tag);
            }
        }
    }, Qt::DirectConnection);

    root->setParentItem(window->contentItem());
    window->resize(480, 360);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    constexpr size_t frames = 21;
    const auto measure = [&](int layers, std::vector<qint64> *times) {
        root->setProperty("layers", layers);
        QTest::qWait(100); // let the new scene settle
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.times.clear();
            log.tags.clear();
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.count() >= frames, 20000);
        std::lock_guard<std::mutex> lock(log.mutex);
        *times = log.times;
        // Every frame's time, once and in order, however late it came.
        for (size_t i = 1; i < log.tags.size(); ++i)
            QCOMPARE(log.tags[i], log.tags[i - 1] + 1);
    };

    std::vector<qint64> light;
    std::vector<qint64> heavy;
    measure(0, &light);
    measure(120, &heavy);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        QCOMPARE(log.inForce, type);
    }
    for (qint64 time : light)
        QVERIFY2(time > 0, QByteArray::number(time));
    const qint64 lightMedian = median(light);
    const qint64 heavyMedian = median(heavy);
    qInfo("%s: median of %zu frames %lld ns light, %lld ns heavy", QTest::currentDataTag(), frames,
          lightMedian, heavyMedian);
    // Measured here: 12 to 170 times heavier; a CPU clock read without waiting for the GPU
    // sees only about twice. The quickest frames of each, which a loaded machine delays least.
    const qint64 lightQuickest = *std::min_element(light.begin(), light.end());
    const qint64 heavyQuickest = *std::min_element(heavy.begin(), heavy.end());
    QVERIFY2(heavyQuickest > 4 * lightQuickest,
             qPrintable(QStringLiteral("quickest: light %1 ns, heavy %2 ns").arg(lightQuickest).arg(heavyQuickest)));
    window.reset();
    // No result was read before the driver said it was there: no read waited for the GPU.
    QCOMPARE(realWaitingReads.load(), 0);
    QCOMPARE(realResultReads.load() > 0, type != RenderTimer::Trivial);
}

TVX_TIMING_TEST_MAIN(tst_RenderTimer)
#include "tst_rendertimer.moc"
