#include "graphmodel.h"
#include "renderingtimes.h"
#include "renderingtimes_p.h"
#include "rendertimer_p.h"
#include "timingtestmain.h"
#include "windowtiming_p.h"

#include "receivercountingwindow.h"
#include "renderframes.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

// The render time of a frame that lasted `ms` milliseconds.
constexpr qint64 ms(double ms) { return qint64(ms * 1000000.0); }

using Window = ReceiverCountingWindow;

// What the items of a window follow of it, and the one signal they leave alone.
const char *const followedSignals[] = {
    SIGNAL(sceneGraphInitialized()), SIGNAL(sceneGraphInvalidated()), SIGNAL(beforeRendering()),
    SIGNAL(afterRendering()), SIGNAL(beforeSynchronizing()), SIGNAL(sceneGraphAboutToStop()),
};
const char *const swapSignal = SIGNAL(frameSwapped());

QVector<int> connectionCounts(const Window &window)
{
    QVector<int> counts;
    for (const char *signal : followedSignals)
        counts.append(window.receiverCount(signal));
    counts.append(window.receiverCount(swapSignal));
    return counts;
}

// One connection more to each followed signal, none to the swap.
QVector<int> plusOne(QVector<int> counts)
{
    for (int i = 0; i < int(std::size(followedSignals)); ++i)
        ++counts[i];
    return counts;
}

// Counts a window's frames in the GUI thread, after each swap.
struct FrameCounter
{
    QObject context;
    int swapped = 0;

    explicit FrameCounter(QQuickWindow *window)
    {
        QObject::connect(window, &QQuickWindow::frameSwapped, &context, [this] { ++swapped; });
    }
};

// Query names deleted through the timer, with the context current at the time. Every
// teardown goes through recordDelete once a probe has hooked the timer.
struct Deletion
{
    QOpenGLContext *context;
    std::vector<GLuint> names;
};
std::mutex deletionMutex;
std::vector<Deletion> deletions;
std::atomic<RenderTimerPrivate::DeleteQueries> realDelete{nullptr};

void QOPENGLF_APIENTRY recordDelete(GLsizei n, const GLuint *ids)
{
    {
        std::lock_guard<std::mutex> lock(deletionMutex);
        deletions.push_back({QOpenGLContext::currentContext(), std::vector<GLuint>(ids, ids + n)});
    }
    realDelete.load()(n, ids);
}

std::vector<Deletion> takeDeletions()
{
    std::lock_guard<std::mutex> lock(deletionMutex);
    std::vector<Deletion> taken;
    taken.swap(deletions);
    return taken;
}

// What the thread that renders saw just after the item started its timer.
struct Started
{
    RenderTimer::TimerType type;
    GLuint queries[2 * RenderTimerPrivate::ringSize];
    QOpenGLContext *context;
};

// Watches the item's timer from the thread that renders `window`. Connected after the
// item, so it runs just after the item's own handler of beforeRendering.
class TimerProbe
{
public:
    TimerProbe(QQuickWindow *window, TVXRenderingTimes *item)
        : m_timer(RenderTimerPrivate::get(TVXRenderingTimesPrivate::renderTimer(item)))
    {
        QObject::connect(window, &QQuickWindow::beforeRendering, &m_context, [this] { onStarted(); },
                         Qt::DirectConnection);
    }

    std::vector<Started> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Started> taken;
        taken.swap(m_started);
        return taken;
    }

private:
    void onStarted()
    {
        RenderTimerPrivate *d = m_timer;
        if (d->glDeleteQueries && d->glDeleteQueries != recordDelete) {
            realDelete = d->glDeleteQueries;
            d->glDeleteQueries = recordDelete;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        Started started{d->type, {}, QOpenGLContext::currentContext()};
        std::copy(std::begin(d->queries), std::end(d->queries), started.queries);
        m_started.push_back(started);
    }

    QObject m_context;
    RenderTimerPrivate *m_timer;
    std::mutex m_mutex;
    std::vector<Started> m_started;
};

// Every frameRendered of an item, as emitted: value, thread and current context.
class EmissionLog
{
public:
    struct Emission
    {
        qint64 renderTime;
        QThread *thread;
        QOpenGLContext *context;
    };

    explicit EmissionLog(TVXRenderingTimes *item)
    {
        QObject::connect(item, &TVXRenderingTimes::frameRendered, &m_context, [this](qint64 renderTime) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_emissions.push_back({renderTime, QThread::currentThread(), QOpenGLContext::currentContext()});
        }, Qt::DirectConnection);
    }

    std::vector<Emission> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Emission> taken;
        taken.swap(m_emissions);
        return taken;
    }

    std::vector<Emission> snapshot()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_emissions;
    }

private:
    QObject m_context;
    std::mutex m_mutex;
    std::vector<Emission> m_emissions;
};

// The value a render time becomes in the graph.
int graphValue(qint64 renderTime)
{
    return int(std::ceil(double(renderTime) / 1000000.0));
}

qint64 threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool threadedLoop()
{
    return qgetenv("QSG_RENDER_LOOP") == "threaded";
}

// How an item leaves its window.
enum class Leave { Destroyed, Moved, Removed };

// Objects watched until they are destroyed: each must be destroyed on the thread it belongs to.
class DeathWatch
{
public:
    void watch(QObject *object, const char *what)
    {
        QThread *const home = object->thread();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_watched;
        }
        // Without a context object: called directly by the destroying thread.
        QObject::connect(object, &QObject::destroyed, [this, home, what] {
            QThread *const on = QThread::currentThread();
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_died;
            if (on != home)
                m_wrong << QStringLiteral("%1 of %2 destroyed on %3").arg(QLatin1String(what), threadName(home), threadName(on));
        });
    }

    int watched()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_watched;
    }
    int died()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_died;
    }
    QStringList wrong()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wrong;
    }

private:
    static QString threadName(QThread *thread)
    {
        return thread == qApp->thread() ? QStringLiteral("the GUI thread")
                                        : QStringLiteral("thread %1").arg(quintptr(thread), 0, 16);
    }

    std::mutex m_mutex;
    int m_watched = 0;
    int m_died = 0;
    QStringList m_wrong;
};

} // namespace

Q_DECLARE_METATYPE(Leave)

class tst_RenderingTimes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { takeDeletions(); }
    void defaults();
    void pairingAndArithmetic_data();
    void pairingAndArithmetic();
    void period_data();
    void period();
    void samples();
    void timerType();

    void framesMeasuredOnRenderingThread();
    void everyFrameOnceInOrder_data();
    void everyFrameOnceInOrder();
    void timerTypeTakesEffectAtNextFrame();
    void timerTypeChangesWhileRendering();
    void moveBetweenWindows();
    void moveIntoInitialisedWindow_data();
    void moveIntoInitialisedWindow();
    void methodInForce_data();
    void methodInForce();
    void leavesWithinItsFrame_data();
    void leavesWithinItsFrame();
    void loaderToggledByFrameRendered();
    void constructedInWindow();
    void metaObjectSlotsDoNothing();
    void leavesWhileASlowSlotRuns_data();
    void leavesWhileASlowSlotRuns();
    void itemsShareTheWindowsMeasurement();
    void objectsDieOnTheirOwnThread_data();
    void objectsDieOnTheirOwnThread();
    void oneReleaseJobAtATime();
};

void tst_RenderingTimes::defaults()
{
    TVXRenderingTimes item;
    QCOMPARE(item.period(), 1000);
    QCOMPARE(item.samples(), 100);
    QCOMPARE(item.timerType(), RenderTimer::Automatic);
    QVERIFY(item.graphModel());
    QCOMPARE(item.graphModel()->parent(), &item);
    QCOMPARE(item.metaObject()->property(item.metaObject()->indexOfProperty("timerType")).enumerator().scope(),
             "RenderTimer");
}

// Frames are fed in through the item's own signal. `pixels` are the graph's first pixels
// (each byte of a pixel equal), the rest stay 0; `appends` counts the model's appends
// after each frame.
void tst_RenderingTimes::pairingAndArithmetic_data()
{
    QTest::addColumn<QList<qint64>>("frames");
    QTest::addColumn<QList<int>>("appends");
    QTest::addColumn<QByteArray>("pixels");
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("currentValue");

    // The first frame appends the held time (0, one pixel), then its own.
    QTest::newRow("16.6 ms") << QList<qint64>{ms(16.6)} << QList<int>{2} << QByteArray("\x00\x11", 2) << 2 << 17;
    QTest::newRow("25 ms") << QList<qint64>{ms(25)} << QList<int>{2} << QByteArray("\x00\x19\x19", 3) << 3 << 25;
    QTest::newRow("5 ms") << QList<qint64>{ms(5)} << QList<int>{2} << QByteArray("\x00\x05", 2) << 2 << 5;
    QTest::newRow("1 ns") << QList<qint64>{1} << QList<int>{2} << QByteArray("\x00\x01", 2) << 2 << 1;
    QTest::newRow("exactly 2 ms") << QList<qint64>{ms(2)} << QList<int>{2} << QByteArray("\x00\x02", 2) << 2 << 2;
    QTest::newRow("failed, -1") << QList<qint64>{-1} << QList<int>{2} << QByteArray("\x00\x00", 2) << 2 << 0;
    QTest::newRow("largest") << QList<qint64>{LLONG_MAX} << QList<int>{2} << QByteArray(100, '\xff')
                             << (1 + int(100.0 / 1000.0 * INT_MAX)) % 100 << INT_MAX;
    QTest::newRow("smallest") << QList<qint64>{LLONG_MIN} << QList<int>{2} << QByteArray("\x00\x00", 2)
                              << 2 << INT_MIN;
    // The second frame is held; the third appends it, then its own: 30 ms is 3 pixels,
    // 40 ms is 4.
    QTest::newRow("three frames") << QList<qint64>{ms(10), ms(30), ms(40)} << QList<int>{2, 2, 4}
                                  << QByteArray("\x00\x0a\x1e\x1e\x1e\x28\x28\x28\x28", 9) << 9 << 40;
    // The held time is not cleared: the fifth frame appends the fourth's.
    QTest::newRow("five frames") << QList<qint64>{ms(1), ms(12), ms(3), ms(14), ms(5)}
                                 << QList<int>{2, 2, 4, 4, 6}
                                 << QByteArray("\x00\x01\x0c\x03\x0e\x05", 6) << 6 << 5;
}

void tst_RenderingTimes::pairingAndArithmetic()
{
    QFETCH(QList<qint64>, frames);
    QFETCH(QList<int>, appends);
    QFETCH(QByteArray, pixels);
    QFETCH(int, shift);
    QFETCH(int, currentValue);

    auto item = std::make_unique<TVXRenderingTimes>();
    TVXGraphModel *model = item->graphModel();
    QSignalSpy appended(model, &TVXGraphModel::currentValueChanged);
    for (int i = 0; i < frames.size(); ++i) {
        Q_EMIT item->frameRendered(frames.at(i));
        QCOMPARE(appended.count(), appends.at(i));
    }

    QCOMPARE(model->shift(), shift);
    QCOMPARE(model->currentValue(), currentValue);
    const QImage image = model->image();
    QCOMPARE(image.width(), 100);
    const uchar *line = image.constScanLine(0);
    for (int i = 0; i < 100; ++i) {
        const uchar expected = i < pixels.size() ? uchar(pixels.at(i)) : 0;
        QVERIFY2(QByteArray(reinterpret_cast<const char *>(line) + 4 * i, 3) == QByteArray(3, char(expected)),
                 qPrintable(QStringLiteral("pixel %1").arg(i)));
    }
}

// A period of zero or less is refused; each row then checks the width of a 20 ms frame,
// 100 samples standing for the period.
void tst_RenderingTimes::period_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<int>("width");

    QTest::newRow("2000") << 2000 << 2000 << 1 << 1;
    QTest::newRow("500") << 500 << 500 << 1 << 4;
    QTest::newRow("unchanged") << 1000 << 1000 << 0 << 2;
    QTest::newRow("zero") << 0 << 1000 << 0 << 2;
    QTest::newRow("negative") << -5 << 1000 << 0 << 2;
    QTest::newRow("most negative") << INT_MIN << 1000 << 0 << 2;
}

void tst_RenderingTimes::period()
{
    QFETCH(int, period);
    QFETCH(int, expected);
    QFETCH(int, emitted);
    QFETCH(int, width);

    auto item = std::make_unique<TVXRenderingTimes>();
    QSignalSpy periodChanged(item.get(), &TVXRenderingTimes::periodChanged);
    QSignalSpy samplesChanged(item.get(), &TVXRenderingTimes::samplesChanged);
    item->setPeriod(period);
    QCOMPARE(item->period(), expected);
    QCOMPARE(periodChanged.count(), emitted);
    QCOMPARE(samplesChanged.count(), 0);
    QCOMPARE(item->samples(), 100);

    Q_EMIT item->frameRendered(ms(20));
    QCOMPARE(item->graphModel()->shift(), 1 + width);
}

void tst_RenderingTimes::samples()
{
    auto item = std::make_unique<TVXRenderingTimes>();
    TVXGraphModel *model = item->graphModel();
    QSignalSpy itemSpy(item.get(), &TVXRenderingTimes::samplesChanged);
    QSignalSpy modelSpy(model, &TVXGraphModel::samplesChanged);

    item->setSamples(200);
    QCOMPARE(model->samples(), 200);
    QCOMPARE(item->samples(), 200);
    QCOMPARE(model->image().width(), 200);
    QCOMPARE(itemSpy.count(), 1);
    QCOMPARE(modelSpy.count(), 1);

    item->setSamples(200);
    QCOMPARE(itemSpy.count(), 1);
    QCOMPARE(modelSpy.count(), 1);

    // A count set on the model directly is announced by the item too.
    model->setSamples(50);
    QCOMPARE(item->samples(), 50);
    QCOMPARE(itemSpy.count(), 2);

    // The width follows the count: 50 samples for 1000 ms make 40 ms two pixels.
    Q_EMIT item->frameRendered(ms(40));
    QCOMPARE(model->shift(), 3);
}

void tst_RenderingTimes::timerType()
{
    auto item = std::make_unique<TVXRenderingTimes>();
    QSignalSpy spy(item.get(), &TVXRenderingTimes::timerTypeChanged);
    item->setTimerType(RenderTimer::Automatic);
    QCOMPARE(spy.count(), 0);
    item->setTimerType(RenderTimer::EXTTimerQuery);
    QCOMPARE(item->timerType(), RenderTimer::EXTTimerQuery);
    QCOMPARE(spy.count(), 1);
    item->setTimerType(RenderTimer::EXTTimerQuery);
    QCOMPARE(spy.count(), 1);
    QVERIFY(item->setProperty("timerType", QVariant::fromValue(RenderTimer::Trivial)));
    QCOMPARE(item->timerType(), RenderTimer::Trivial);
    QCOMPARE(spy.count(), 2);
}

// Frames are measured on the thread that renders, with the window's context current,
// and every measurement reaches the graph, in order and paired.
void tst_RenderingTimes::framesMeasuredOnRenderingThread()
{
    auto item = std::make_unique<TVXRenderingTimes>();
    EmissionLog log(item.get());
    std::vector<int> graphed;
    connect(item->graphModel(), &TVXGraphModel::currentValueChanged, item.get(),
            [&] { graphed.push_back(item->graphModel()->currentValue()); });
    // Each time again in the item's thread, once graphed: the graph's values so far with it.
    struct Measured
    {
        qint64 renderTime;
        QThread *thread;
        size_t graphedSoFar;
    };
    std::vector<Measured> measured;
    connect(item.get(), &TVXRenderingTimes::frameMeasured, item.get(), [&](qint64 renderTime) {
        measured.push_back({renderTime, QThread::currentThread(), graphed.size()});
    }, Qt::DirectConnection);

    auto window = std::make_unique<Window>();
    std::atomic<QThread *> renderThread{nullptr};
    connect(window.get(), &QQuickWindow::beforeRendering, window.get(),
            [&] { renderThread = QThread::currentThread(); }, Qt::DirectConnection);
    item->setParentItem(window->contentItem());
    QVERIFY(showAndRender(window.get()));
    QVERIFY(renderFrames(window.get(), 7));

    // What the graph must have received for the frames emitted so far.
    const auto graphedFor = [](const std::vector<EmissionLog::Emission> &emissions) {
        std::vector<int> values;
        for (size_t i = 0; i < emissions.size(); i += 2) {
            values.push_back(i > 0 ? graphValue(emissions[i - 1].renderTime) : 0);
            values.push_back(graphValue(emissions[i].renderTime));
        }
        return values;
    };
    QTRY_VERIFY(graphed == graphedFor(log.snapshot()));
    QTRY_COMPARE(measured.size(), log.snapshot().size());

    const std::vector<EmissionLog::Emission> emissions = log.take();
    for (size_t i = 0; i < measured.size(); ++i) {
        QCOMPARE(measured[i].renderTime, emissions[i].renderTime);
        QCOMPARE(measured[i].thread, qApp->thread());
        // Frames 1, 3, 5... have appended two bars by then, the others none.
        QCOMPARE(measured[i].graphedSoFar, (i / 2 + 1) * 2);
    }
    QVERIFY(emissions.size() >= 9);
    QCOMPARE(threadedLoop(), renderThread.load() != qApp->thread());
    for (const EmissionLog::Emission &emission : emissions) {
        QCOMPARE(emission.thread, renderThread.load());
        QCOMPARE(emission.context, window->openglContext());
        QVERIFY2(emission.renderTime > 0, QByteArray::number(emission.renderTime));
    }
    QVERIFY(item->graphModel()->currentValue() >= 1);
}

void tst_RenderingTimes::everyFrameOnceInOrder_data()
{
    QTest::addColumn<RenderTimer::TimerType>("type");
    QTest::newRow("CPU clock") << RenderTimer::Trivial;
    QTest::newRow("timestamps") << RenderTimer::ARBTimerQuery;
    QTest::newRow("elapsed-time query") << RenderTimer::EXTTimerQuery;
}

// Each frame's time comes once, in the frames' order, as many frames after its frame as
// frameTimed says: with a query method never within the frame (its results are not asked
// for there), never later than the ring's depth.
void tst_RenderingTimes::everyFrameOnceInOrder()
{
    QFETCH(RenderTimer::TimerType, type);
    auto window = std::make_unique<Window>();
    auto item = std::make_unique<TVXRenderingTimes>();
    item->setTimerType(type);
    // Connected before the item joins: counts each frame before the item's handlers see it.
    std::atomic<qint64> frames{0};
    QObject context;
    connect(window.get(), &QQuickWindow::beforeRendering, &context, [&] { ++frames; }, Qt::DirectConnection);
    struct Timed
    {
        qint64 frame;
        int late;
        qint64 renderTime;
    };
    std::mutex mutex;
    std::vector<Timed> timed;
    connect(item.get(), &TVXRenderingTimes::frameTimed, &context, [&](qint64 renderTime, int late) {
        std::lock_guard<std::mutex> lock(mutex);
        timed.push_back({frames.load() - late, late, renderTime});
    }, Qt::DirectConnection);
    item->setParentItem(window->contentItem());
    QVERIFY(showAndRender(window.get()));
    QVERIFY(renderFrames(window.get(), 20));
    window.reset();

    std::lock_guard<std::mutex> lock(mutex);
    QVERIFY2(timed.size() >= 20, QByteArray::number(qulonglong(timed.size())));
    const bool query = type != RenderTimer::Trivial;
    for (size_t i = 0; i < timed.size(); ++i) {
        if (i > 0)
            QCOMPARE(timed[i].frame, timed[i - 1].frame + 1);
        // A frame given up when the ring is full comes with the frame after.
        QVERIFY2(query ? timed[i].late >= 1 && timed[i].late <= RenderTimerPrivate::ringSize : timed[i].late == 0,
                 QByteArray::number(timed[i].late));
        if (i > 0) // llvmpipe's very first elapsed time may read as the uptime, that is -1
            QVERIFY2(timed[i].renderTime > 0, QByteArray::number(timed[i].renderTime));
    }
}

// A new timerType is set up at the very next frame, after the old method's queries have
// been deleted in the same context.
void tst_RenderingTimes::timerTypeTakesEffectAtNextFrame()
{
    auto item = std::make_unique<TVXRenderingTimes>();
    EmissionLog log(item.get());
    auto window = std::make_unique<Window>();
    item->setParentItem(window->contentItem());
    TimerProbe probe(window.get(), item.get());
    QVERIFY(showAndRender(window.get()));

    std::vector<Started> started = probe.take();
    QVERIFY(!started.empty());
    Started previous = started.back();
    QCOMPARE(previous.type, RenderTimer::ARBTimerQuery); // what Automatic picks on this driver
    takeDeletions();
    log.take();

    for (RenderTimer::TimerType type : {RenderTimer::EXTTimerQuery, RenderTimer::Trivial,
                                        RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery}) {
        item->setTimerType(type);
        // A swap counted may belong to a frame begun before the last take: render until a
        // frame has begun since.
        started.clear();
        for (int attempt = 0; attempt < 5 && started.empty(); ++attempt) {
            QVERIFY(renderFrames(window.get(), 1));
            started = probe.take();
        }
        QVERIFY(!started.empty());
        QCOMPARE(started.front().type, type);

        // The old method's queries go once the frames it measured have been read, within
        // the ring's depth of frames.
        constexpr int ring = RenderTimerPrivate::ringSize;
        const int oldCount = previous.type == RenderTimer::ARBTimerQuery ? 2 * ring
                : previous.type == RenderTimer::EXTTimerQuery ? ring : 0;
        std::vector<Deletion> deleted = takeDeletions();
        for (int frame = 0; oldCount && deleted.empty() && frame < ring; ++frame) {
            QVERIFY(renderFrames(window.get(), 1));
            deleted = takeDeletions();
        }
        QCOMPARE(int(deleted.size()), oldCount ? 1 : 0);
        if (oldCount) {
            QCOMPARE(deleted.front().context, previous.context);
            QCOMPARE(deleted.front().names, std::vector<GLuint>(previous.queries, previous.queries + oldCount));
        }
        for (const EmissionLog::Emission &emission : log.take())
            QVERIFY2(emission.renderTime > 0, QByteArray::number(emission.renderTime));
        previous = started.back();
    }
}

// The type crosses to the rendering thread while it renders frame after frame: every
// frame is measured, and the last type set is the one in force.
void tst_RenderingTimes::timerTypeChangesWhileRendering()
{
    auto item = std::make_unique<TVXRenderingTimes>();
    EmissionLog log(item.get());
    auto window = std::make_unique<Window>();
    FrameCounter counter(window.get());
    item->setParentItem(window->contentItem());
    TimerProbe probe(window.get(), item.get());
    QVERIFY(showAndRender(window.get()));

    // Asked for from the thread that renders, the next frame needs nothing from this one.
    std::atomic<bool> keepRendering{true};
    QQuickWindow *raw = window.get();
    QObject context;
    connect(raw, &QQuickWindow::frameSwapped, &context, [&keepRendering, raw] {
        if (keepRendering)
            raw->update();
    }, Qt::DirectConnection);
    window->update();

    const RenderTimer::TimerType types[] = {RenderTimer::EXTTimerQuery, RenderTimer::Trivial,
                                            RenderTimer::ARBTimerQuery};
    const int before = counter.swapped;
    for (int i = 0; i < 60; ++i) {
        item->setTimerType(types[i % 3]);
        QTest::qWait(2);
    }
    item->setTimerType(RenderTimer::EXTTimerQuery);
    QTRY_VERIFY(counter.swapped > before + 10);
    keepRendering = false;
    QTest::qWait(50);
    probe.take();
    QVERIFY(renderFrames(window.get(), 1));

    const std::vector<Started> started = probe.take();
    QVERIFY(!started.empty());
    QCOMPARE(started.back().type, RenderTimer::EXTTimerQuery);
    for (const EmissionLog::Emission &emission : log.take())
        QVERIFY2(emission.renderTime > 0, QByteArray::number(emission.renderTime));
}

// The window's connections follow the item from window to window, never twice, and a null
// window leaves none.
void tst_RenderingTimes::moveBetweenWindows()
{
    auto item = std::make_unique<TVXRenderingTimes>();
    auto first = std::make_unique<Window>();
    auto second = std::make_unique<Window>();
    // frameRendered per window, told apart by the surface being rendered.
    std::atomic<int> inFirst{0};
    std::atomic<int> inSecond{0};
    QObject context;
    connect(item.get(), &TVXRenderingTimes::frameRendered, &context, [&] {
        QSurface *surface = QOpenGLContext::currentContext()->surface();
        ++(surface == first.get() ? inFirst : inSecond);
    }, Qt::DirectConnection);

    FrameCounter firstFrames(first.get());
    FrameCounter secondFrames(second.get());
    const QVector<int> firstBase = connectionCounts(*first);
    const QVector<int> secondBase = connectionCounts(*second);

    item->setParentItem(first->contentItem());
    QCOMPARE(connectionCounts(*first), plusOne(firstBase));
    QCOMPARE(connectionCounts(*second), secondBase);
    QVERIFY(showAndRender(first.get()));
    QVERIFY(showAndRender(second.get()));

    // Renders three frames in each window, counting in each the frames swapped and the
    // frameRendered emissions made while its context was current.
    struct Counted
    {
        int swapped = 0;
        int rendered = 0;
    };
    const auto renderBoth = [&](Counted *inFirstWindow, Counted *inSecondWindow) {
        // Frames the move itself caused are over before counting starts.
        if (!renderFrames(first.get(), 1) || !renderFrames(second.get(), 1))
            return false;
        const int firstSwapped = firstFrames.swapped;
        const int secondSwapped = secondFrames.swapped;
        const int firstRendered = inFirst;
        const int secondRendered = inSecond;
        if (!renderFrames(first.get(), 3) || !renderFrames(second.get(), 3))
            return false;
        *inFirstWindow = {firstFrames.swapped - firstSwapped, inFirst - firstRendered};
        *inSecondWindow = {secondFrames.swapped - secondSwapped, inSecond - secondRendered};
        return true;
    };
    // One emission a frame: give or take the one frame whose measurement is still in flight
    // when counting starts or ends, which a loaded machine can shift.
    const auto eachFrame = [](const Counted &counted) {
        return counted.swapped >= 3 && std::abs(counted.rendered - counted.swapped) <= 1;
    };
    const auto describe = [](const Counted &counted) {
        return QStringLiteral("%1 emitted over %2 frames").arg(counted.rendered).arg(counted.swapped).toUtf8();
    };
    Counted perFirst;
    Counted perSecond;
    QVERIFY(renderBoth(&perFirst, &perSecond));
    QVERIFY2(eachFrame(perFirst), describe(perFirst).constData());
    QCOMPARE(perSecond.rendered, 0);

    item->setParentItem(second->contentItem());
    QCOMPARE(connectionCounts(*first), firstBase);
    QCOMPARE(connectionCounts(*second), plusOne(secondBase));
    // Being given the same window again makes no second set.
    QVERIFY(QMetaObject::invokeMethod(item.get(), "connectToWindow", Q_ARG(QQuickWindow *, second.get())));
    QCOMPARE(connectionCounts(*second), plusOne(secondBase));
    QVERIFY(renderBoth(&perFirst, &perSecond));
    QCOMPARE(perFirst.rendered, 0);
    QVERIFY2(eachFrame(perSecond), describe(perSecond).constData());

    item->setParentItem(nullptr);
    QCOMPARE(connectionCounts(*first), firstBase);
    QCOMPARE(connectionCounts(*second), secondBase);
    QVERIFY(renderBoth(&perFirst, &perSecond));
    QCOMPARE(perFirst.rendered, 0);
    QCOMPARE(perSecond.rendered, 0);
}

// Moved into a window whose scene graph already runs, the item sets its timer up again
// in that window's context before the next start, and never uses the query names it made
// for the other one: not at the next frame, not in a frame that was already under way when
// it joined. Those are deleted once, in the context they were made in, at the next frame of
// the window left or as that window goes. Here they are replaced by markers, so that any
// use or deletion of them shows.
void tst_RenderingTimes::moveIntoInitialisedWindow_data()
{
    QTest::addColumn<QString>("then");

    QTest::newRow("next frame") << QStringLiteral("frame");
    QTest::newRow("joins a frame under way") << QStringLiteral("under way");
    QTest::newRow("window goes first") << QStringLiteral("invalidated");
}

void tst_RenderingTimes::moveIntoInitialisedWindow()
{
    QFETCH(QString, then);
    // The move has to happen inside the window's frame: only a loop that renders on the
    // GUI thread lets the test do that.
    if (then == QLatin1String("under way") && threadedLoop())
        QSKIP("needs the basic render loop");

    constexpr GLuint markers[2] = {0xfff00001u, 0xfff00002u};
    auto item = std::make_unique<TVXRenderingTimes>();
    EmissionLog log(item.get());
    auto first = std::make_unique<Window>();
    auto second = std::make_unique<Window>();
    QVERIFY(showAndRender(second.get()));

    item->setParentItem(first->contentItem());
    auto firstProbe = std::make_unique<TimerProbe>(first.get(), item.get());
    std::atomic<bool> mark{false};
    RenderTimerPrivate *d = RenderTimerPrivate::get(TVXRenderingTimesPrivate::renderTimer(item.get()));
    std::atomic<bool> join{true}; // outlives the connection made on `context` below
    QObject context;
    connect(first.get(), &QQuickWindow::afterRendering, &context, [&] {
        if (mark.exchange(false)) {
            d->queries[0] = markers[0];
            d->queries[1] = markers[1];
        }
    }, Qt::DirectConnection);
    QVERIFY(showAndRender(first.get()));
    QOpenGLContext *const firstContext = first->openglContext();
    QCOMPARE(firstProbe->take().back().type, RenderTimer::ARBTimerQuery);
    mark = true;
    QVERIFY(renderFrames(first.get(), 1));
    QVERIFY(!mark);
    takeDeletions();
    log.take();
    // The first window renders again once the item has left it; the timer is no longer its.
    firstProbe.reset();

    const auto verifyMarkersDeletedInFirst = [&] {
        int deleted = 0;
        for (const Deletion &deletion : takeDeletions()) {
            if (std::find_first_of(deletion.names.begin(), deletion.names.end(), markers, markers + 2) == deletion.names.end())
                continue;
            ++deleted;
            QCOMPARE(deletion.context, firstContext);
            QCOMPARE(int(deletion.names.size()), 2 * RenderTimerPrivate::ringSize);
            QCOMPARE(std::vector<GLuint>(deletion.names.begin(), deletion.names.begin() + 2), std::vector<GLuint>(markers, markers + 2));
        }
        QCOMPARE(deleted, 1);
    };
    // Connected after the item, so that it sees what the item's handler left.
    std::unique_ptr<TimerProbe> secondProbe;
    if (then == QLatin1String("invalidated")) {
        item->setParentItem(second->contentItem());
        secondProbe = std::make_unique<TimerProbe>(second.get(), item.get());
        first.reset();
        second.reset();
        QVERIFY(secondProbe->take().empty()); // no frame came between the move and the end
        verifyMarkersDeletedInFirst();
        QVERIFY(log.take().empty());
        return;
    }
    if (then == QLatin1String("under way")) {
        connect(second.get(), &QQuickWindow::beforeRendering, &context, [&] {
            if (join.exchange(false))
                item->setParentItem(second->contentItem());
        }, Qt::DirectConnection);
        QVERIFY(renderFrames(second.get(), 1));
        QVERIFY(!join);
        QVERIFY(log.take().empty()); // the item did not start that frame, so it stops nothing
    } else {
        item->setParentItem(second->contentItem());
    }
    secondProbe = std::make_unique<TimerProbe>(second.get(), item.get());
    QVERIFY(renderFrames(second.get(), 3));

    const std::vector<Started> started = secondProbe->take();
    QVERIFY(!started.empty());
    for (const Started &frame : started) {
        QCOMPARE(frame.type, RenderTimer::ARBTimerQuery);
        QCOMPARE(frame.context, second->openglContext());
        QVERIFY(frame.queries[0] != markers[0] && frame.queries[1] != markers[1]);
    }
    QVERIFY(renderFrames(first.get(), 1));
    verifyMarkersDeletedInFirst();
    const std::vector<EmissionLog::Emission> emissions = log.take();
    QVERIFY(!emissions.empty());
    for (const EmissionLog::Emission &emission : emissions)
        QVERIFY2(emission.renderTime > 0, QByteArray::number(emission.renderTime));
}

void tst_RenderingTimes::methodInForce_data()
{
    QTest::addColumn<RenderTimer::TimerType>("requested");
    QTest::addColumn<RenderTimer::TimerType>("inForce");

    // What the context here can give: a query method asked for that it lacks is not set up,
    // and the CPU clock measures instead.
    for (RenderTimer::TimerType requested : {RenderTimer::Automatic, RenderTimer::Trivial, RenderTimer::ARBTimerQuery,
                                             RenderTimer::EXTTimerQuery}) {
        const RenderTimer::TimerType inForce = tvxExpectedInForce(requested);
        QTest::addRow("%s, in force %s", QMetaEnum::fromType<RenderTimer::TimerType>().valueToKey(requested),
                      QMetaEnum::fromType<RenderTimer::TimerType>().valueToKey(inForce))
                << requested << inForce;
    }
}

// The method that measured each frame reaches the item's thread no later than the frame's
// time, once per change, together with the renderer that ran it.
void tst_RenderingTimes::methodInForce()
{
    QFETCH(RenderTimer::TimerType, requested);
    QFETCH(RenderTimer::TimerType, inForce);

    auto item = std::make_unique<TVXRenderingTimes>();
    QCOMPARE(item->activeTimerType(), RenderTimer::Automatic);
    QVERIFY(item->glRenderer().isEmpty());
    item->setTimerType(requested);
    QSignalSpy typeChanges(item.get(), &TVXRenderingTimes::activeTimerTypeChanged);
    QSignalSpy rendererChanges(item.get(), &TVXRenderingTimes::glRendererChanged);
    std::vector<RenderTimer::TimerType> seenWithFrames;
    connect(item.get(), &TVXRenderingTimes::frameRendered, item.get(),
            [&] { seenWithFrames.push_back(item->activeTimerType()); });

    auto window = std::make_unique<Window>();
    std::mutex rendererMutex;
    QString renderer;
    connect(window.get(), &QQuickWindow::sceneGraphInitialized, window.get(), [&] {
        std::lock_guard<std::mutex> lock(rendererMutex);
        renderer = QString::fromLatin1(reinterpret_cast<const char *>(
                QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER)));
    }, Qt::DirectConnection);
    item->setParentItem(window->contentItem());
    QVERIFY(showAndRender(window.get()));
    QTRY_VERIFY(seenWithFrames.size() >= 2);

    for (RenderTimer::TimerType seen : seenWithFrames)
        QCOMPARE(seen, inForce);
    QCOMPARE(item->activeTimerType(), inForce);
    QCOMPARE(typeChanges.count(), 1);
    {
        std::lock_guard<std::mutex> lock(rendererMutex);
        QVERIFY(!renderer.isEmpty());
        QCOMPARE(item->glRenderer(), renderer);
    }
    QCOMPARE(rendererChanges.count(), 1);

    // A change of method shows from the first frame measured with it on, and only then.
    RenderTimer::TimerType next = RenderTimer::Trivial;
    if (inForce == RenderTimer::Trivial) {
        next = tvxExpectedInForce(RenderTimer::EXTTimerQuery);
        if (next == RenderTimer::Trivial)
            next = tvxExpectedInForce(RenderTimer::ARBTimerQuery);
        if (next == RenderTimer::Trivial)
            return; // no query method to change to on this context
    }
    seenWithFrames.clear();
    item->setTimerType(next);
    QCOMPARE(item->activeTimerType(), inForce);
    QVERIFY(renderFrames(window.get(), 4));
    QTRY_COMPARE(item->activeTimerType(), next);
    QVERIFY(!seenWithFrames.empty());
    const auto firstNew = std::find(seenWithFrames.begin(), seenWithFrames.end(), next);
    QVERIFY(std::all_of(seenWithFrames.begin(), firstNew, [&](RenderTimer::TimerType t) { return t == inForce; }));
    QVERIFY(std::all_of(firstNew, seenWithFrames.end(), [&](RenderTimer::TimerType t) { return t == next; }));
    QCOMPARE(typeChanges.count(), 2);
    QCOMPARE(rendererChanges.count(), 1);
}

void tst_RenderingTimes::leavesWithinItsFrame_data()
{
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<RenderTimer::TimerType>("type");

    QTest::newRow("destroyed, elapsed-time query") << Leave::Destroyed << RenderTimer::EXTTimerQuery;
    QTest::newRow("destroyed, timestamps") << Leave::Destroyed << RenderTimer::ARBTimerQuery;
    QTest::newRow("destroyed, CPU clock") << Leave::Destroyed << RenderTimer::Trivial;
    QTest::newRow("moved to another window") << Leave::Moved << RenderTimer::EXTTimerQuery;
    QTest::newRow("removed from its window") << Leave::Removed << RenderTimer::EXTTimerQuery;
}

// An item leaves its window between its own start and stop of a frame: under the basic loop
// from a handler of that very frame, under the threaded loop by the GUI thread while the
// rendering thread waits inside the frame. The GUI thread does not wait for the frame, and
// the item's elapsed-time query, which another item of the window shares, does not stay
// open: that item goes on measuring every frame afresh.
void tst_RenderingTimes::leavesWithinItsFrame()
{
    QFETCH(Leave, leave);
    QFETCH(RenderTimer::TimerType, type);

    auto window = std::make_unique<Window>();
    auto second = std::make_unique<Window>();
    auto leaving = std::make_unique<TVXRenderingTimes>();
    leaving->setTimerType(type);
    EmissionLog leavingLog(leaving.get());
    TVXRenderingTimes *const leavingItem = leaving.get();
    qint64 longestLeave = 0;
    const auto leaveNow = [&] {
        QElapsedTimer elapsed;
        elapsed.start();
        if (leave == Leave::Destroyed)
            leaving.reset();
        else
            leavingItem->setParentItem(leave == Leave::Moved ? second->contentItem() : nullptr);
        longestLeave = qMax(longestLeave, elapsed.nsecsElapsed());
    };

    // Connected before the item: runs after its start, before its stop.
    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::condition_variable done;
    bool left = false;
    QObject gui;
    connect(window.get(), &QQuickWindow::afterRendering, &gui, [&] {
        if (!armed.exchange(false))
            return;
        if (!threadedLoop()) {
            leaveNow();
            return;
        }
        QMetaObject::invokeMethod(&gui, [&] {
            leaveNow();
            std::lock_guard<std::mutex> lock(mutex);
            left = true;
            done.notify_all();
        }, Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(mutex);
        done.wait_for(lock, std::chrono::seconds(5), [&] { return left; });
    }, Qt::DirectConnection);
    leaving->setParentItem(window->contentItem());
    auto staying = std::make_unique<TVXRenderingTimes>();
    staying->setTimerType(type);
    staying->setParentItem(window->contentItem());
    EmissionLog stayingLog(staying.get());
    QVERIFY(showAndRender(window.get()));
    QVERIFY(showAndRender(second.get()));
    QVERIFY(!leavingLog.take().empty());

    armed = true;
    QVERIFY(renderFrames(window.get(), 1));
    QTRY_VERIFY(!armed && (!threadedLoop() || left));
    qInfo("the GUI thread took %lld us to let the item go", longestLeave / 1000);
    QVERIFY2(longestLeave < 50000000, QByteArray::number(longestLeave));

    stayingLog.take();
    leavingLog.take();
    QVERIFY(renderFrames(window.get(), 12));
    QVERIFY(renderFrames(second.get(), 3));
    const std::vector<EmissionLog::Emission> stayed = stayingLog.take();
    QVERIFY2(stayed.size() >= 10, QByteArray::number(qulonglong(stayed.size())));
    std::set<qint64> distinct;
    for (const EmissionLog::Emission &emission : stayed) {
        QVERIFY2(emission.renderTime > 0, QByteArray::number(emission.renderTime));
        distinct.insert(emission.renderTime);
    }
    // Measured afresh, the frames' times differ, if not all: a software rasterizer's timer
    // query times the queueing only, about a microsecond in steps of some 10 ns, and on a
    // loaded machine as few as 4 of 12 differed. A query left open reads one time throughout.
    QVERIFY2(distinct.size() >= 3, qPrintable(QStringLiteral("%1 different times in %2 frames: the other item's frames read the same time over and over")
                                                      .arg(distinct.size()).arg(stayed.size())));

    const std::vector<EmissionLog::Emission> afterwards = leavingLog.take();
    if (leave == Leave::Moved) {
        QVERIFY(afterwards.size() >= 3);
        for (const EmissionLog::Emission &emission : afterwards) {
            QCOMPARE(emission.context, second->openglContext());
            QVERIFY2(emission.renderTime > 0, QByteArray::number(emission.renderTime));
        }
    } else {
        QVERIFY(afterwards.empty());
    }
    if (leave != Leave::Destroyed)
        leaving.reset();
}

// A RenderingTimes whose frameRendered toggles a Loader that holds another one: the inner
// item leaves and is deleted inside its own frame under the basic loop, and is made anew
// inside one. No frame waits for it.
void tst_RenderingTimes::loaderToggledByFrameRendered()
{
    // Under a name of the test's own: the installed module must not be the one imported.
    qmlRegisterType<TVXRenderingTimes>("RenderingTimesTest", 1, 0, "RenderingTimes");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.15\n"
                      "import RenderingTimesTest 1.0\n"
                      "Item {\n"
                      "    property int toggles: 0\n"
                      "    RenderingTimes { onFrameRendered: { loader.active = !loader.active; ++parent.toggles } }\n"
                      "    Loader { id: loader; sourceComponent: RenderingTimes { timerType: RenderingTimes.EXTTimerQuery } }\n"
                      "}\n", QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(root, qPrintable(component.errorString()));
    auto window = std::make_unique<Window>();
    root->setParentItem(window->contentItem());
    QVERIFY(showAndRender(window.get()));

    QElapsedTimer elapsed;
    elapsed.start();
    const int togglesBefore = root->property("toggles").toInt();
    QVERIFY(renderFrames(window.get(), 30));
    const qint64 ms = elapsed.elapsed();
    QTRY_VERIFY(root->property("toggles").toInt() >= togglesBefore + 30);
    qInfo("30 frames with a toggle each took %lld ms", ms);
    QVERIFY2(ms < 3000, QByteArray::number(ms));
}

// Made with a parent already in a window, the item measures that window from its first frame:
// the base constructor announces the window before the item can follow it.
void tst_RenderingTimes::constructedInWindow()
{
    auto window = std::make_unique<Window>();
    const QVector<int> base = connectionCounts(*window);
    auto *item = new TVXRenderingTimes(window->contentItem());
    QCOMPARE(item->window(), window.get());
    QCOMPARE(connectionCounts(*window), plusOne(base));
    EmissionLog log(item);
    QVERIFY(showAndRender(window.get()));
    QVERIFY(renderFrames(window.get(), 3));
    const std::vector<EmissionLog::Emission> emissions = log.take();
    QVERIFY2(emissions.size() >= 3, QByteArray::number(qulonglong(emissions.size())));
    for (const EmissionLog::Emission &emission : emissions)
        QCOMPARE(emission.context, window->openglContext());
}

// The signals come in the order of the item's interface, additions after them; the slots kept
// for the meta-object do nothing when invoked by name from another thread, or any thread.
void tst_RenderingTimes::metaObjectSlotsDoNothing()
{
    const QMetaObject *meta = &TVXRenderingTimes::staticMetaObject;
    const QByteArray signalOrder[] = {"periodChanged()", "samplesChanged()", "graphModelChanged()",
                                      "timerTypeChanged()", "frameRendered(qlonglong)"};
    int signalIndex = 0;
    for (int i = meta->methodOffset(); i < meta->methodCount() && signalIndex < 5; ++i) {
        if (meta->method(i).methodType() != QMetaMethod::Signal)
            continue;
        QCOMPARE(meta->method(i).methodSignature(), signalOrder[signalIndex]);
        ++signalIndex;
    }
    QCOMPARE(signalIndex, 5);

    auto window = std::make_unique<Window>();
    auto item = std::make_unique<TVXRenderingTimes>();
    item->setTimerType(RenderTimer::EXTTimerQuery);
    item->setParentItem(window->contentItem());
    EmissionLog log(item.get());
    QVERIFY(showAndRender(window.get()));
    QTest::qWait(50);
    log.take();
    for (const char *slot : {"onSceneGraphInitialized", "onBeforeRendering", "onAfterRendering", "onFrameSwapped",
                             "onSceneGraphInvalidated", "onBeforeRendering", "onAfterRendering"})
        QVERIFY(QMetaObject::invokeMethod(item.get(), slot, Qt::DirectConnection));
    QVERIFY(log.take().empty());
    QVERIFY(renderFrames(window.get(), 3));
    const std::vector<EmissionLog::Emission> emissions = log.take();
    QVERIFY(!emissions.empty());
    for (const EmissionLog::Emission &emission : emissions)
        QVERIFY2(emission.renderTime > 0, QByteArray::number(emission.renderTime));
}

void tst_RenderingTimes::leavesWhileASlowSlotRuns_data()
{
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<bool>("slowSlotOnLeaving");
    QTest::addColumn<bool>("destroyedAfterwards"); // once out of the window, still in the slot

    QTest::newRow("moved, its own slot slow") << Leave::Moved << true << false;
    QTest::newRow("removed, its own slot slow") << Leave::Removed << true << false;
    QTest::newRow("destroyed, another item's slot slow") << Leave::Destroyed << false << false;
    QTest::newRow("destroyed, its own slot slow") << Leave::Destroyed << true << false;
    // As a Loader lets its item go: out of the window first, deleted a moment later.
    QTest::newRow("removed, then destroyed, its own slot slow") << Leave::Removed << true << true;
    QTest::newRow("moved, then destroyed, its own slot slow") << Leave::Moved << true << true;
}

// A slot connected directly to frameRendered takes 300 ms on the rendering thread while the
// GUI thread takes an item out of the window: no lock is held across the emission, so moving
// or removing the item does not wait for the slot, and destroying an item whose signal the
// slot does not serve does not either. Only the sender of the slot running, when destroyed,
// waits for that slot to return, also when it left the window before, and it sleeps meanwhile.
void tst_RenderingTimes::leavesWhileASlowSlotRuns()
{
    QFETCH(Leave, leave);
    QFETCH(bool, slowSlotOnLeaving);
    QFETCH(bool, destroyedAfterwards);
    if (!threadedLoop())
        QSKIP("needs a rendering thread of its own");

    auto window = std::make_unique<Window>();
    auto second = std::make_unique<Window>();
    auto leaving = std::make_unique<TVXRenderingTimes>();
    auto staying = std::make_unique<TVXRenderingTimes>();
    leaving->setParentItem(window->contentItem());
    staying->setParentItem(window->contentItem());
    QVERIFY(showAndRender(window.get()));
    QVERIFY(showAndRender(second.get()));

    std::atomic<bool> armed{false};
    std::atomic<bool> inSlot{false};
    std::atomic<bool> slotDone{false};
    QObject context;
    connect(slowSlotOnLeaving ? leaving.get() : staying.get(), &TVXRenderingTimes::frameRendered, &context, [&] {
        if (!armed.exchange(false))
            return;
        inSlot = true;
        QThread::msleep(300);
        slotDone = true;
    }, Qt::DirectConnection);
    armed = true;
    window->update();
    QTRY_VERIFY(inSlot);

    QElapsedTimer elapsed;
    elapsed.start();
    qint64 cpuBefore = threadCpuNs();
    if (leave == Leave::Destroyed)
        leaving.reset();
    else
        leaving->setParentItem(leave == Leave::Moved ? second->contentItem() : nullptr);
    const qint64 took = elapsed.elapsed();
    qint64 waitCpu = threadCpuNs() - cpuBefore;
    const bool slotDoneAtLeave = slotDone;
    qInfo("the GUI thread took %lld ms to let the item go", took);
    if (leave == Leave::Destroyed && slowSlotOnLeaving) {
        QVERIFY(slotDoneAtLeave);
    } else {
        QVERIFY2(took < 100, QByteArray::number(took));
        QVERIFY(!slotDoneAtLeave);
    }
    if (destroyedAfterwards) {
        cpuBefore = threadCpuNs();
        leaving.reset();
        waitCpu = threadCpuNs() - cpuBefore;
        QVERIFY(slotDone);
    }
    // The destruction that waits sleeps until the slot returns: it does not spin.
    if (slowSlotOnLeaving && (leave == Leave::Destroyed || destroyedAfterwards)) {
        qInfo("waiting for the slot took %lld us of the GUI thread's CPU time", waitCpu / 1000);
        QVERIFY2(waitCpu < 10000000, QByteArray::number(waitCpu));
    }
    QTRY_VERIFY(slotDone);
    QVERIFY(renderFrames(window.get(), 3));
    if (leaving && leave == Leave::Moved)
        QVERIFY(renderFrames(second.get(), 3));
}

// Items of one window that want the same method receive the same measurement of each frame;
// one that wants another method gets its own, and each reports its own method in force.
void tst_RenderingTimes::itemsShareTheWindowsMeasurement()
{
    auto window = std::make_unique<Window>();
    const RenderTimer::TimerType types[] = {RenderTimer::EXTTimerQuery, RenderTimer::Trivial, RenderTimer::EXTTimerQuery};
    std::vector<std::unique_ptr<TVXRenderingTimes>> items;
    std::vector<std::unique_ptr<EmissionLog>> logs;
    for (RenderTimer::TimerType type : types) {
        items.push_back(std::make_unique<TVXRenderingTimes>());
        items.back()->setTimerType(type);
        items.back()->setParentItem(window->contentItem());
        logs.push_back(std::make_unique<EmissionLog>(items.back().get()));
    }
    QVERIFY(showAndRender(window.get()));
    QTest::qWait(50);
    for (const std::unique_ptr<EmissionLog> &log : logs)
        log->take();
    QVERIFY(renderFrames(window.get(), 6));
    QTest::qWait(50);
    const std::vector<EmissionLog::Emission> first = logs[0]->take();
    const std::vector<EmissionLog::Emission> trivial = logs[1]->take();
    const std::vector<EmissionLog::Emission> third = logs[2]->take();
    QVERIFY(first.size() >= 6);
    QCOMPARE(third.size(), first.size());
    QCOMPARE(trivial.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        QVERIFY2(first[i].renderTime > 0, QByteArray::number(first[i].renderTime));
        QCOMPARE(third[i].renderTime, first[i].renderTime);
        QVERIFY2(trivial[i].renderTime > 0, QByteArray::number(trivial[i].renderTime));
    }
    for (size_t i = 0; i < items.size(); ++i)
        QTRY_COMPARE(items[i]->activeTimerType(), types[i]);
}

void tst_RenderingTimes::objectsDieOnTheirOwnThread_data()
{
    QTest::addColumn<Leave>("leave");

    QTest::newRow("destroyed") << Leave::Destroyed;
    QTest::newRow("removed, destroyed later") << Leave::Removed;
    QTest::newRow("moved to another window") << Leave::Moved;
}

// Items join a rendering window, are measured and leave it, again and again, while another
// item stays: the window's timing goes on synchronising and handing back what left. Every
// QObject of the timing (the timing itself, each item's render timer) is destroyed on the
// thread it belongs to, by the end of the window at the latest.
void tst_RenderingTimes::objectsDieOnTheirOwnThread()
{
    QFETCH(Leave, leave);
    constexpr int cycles = 12;
    DeathWatch deaths;
    {
        auto window = std::make_unique<Window>();
        auto second = std::make_unique<Window>();
        auto staying = std::make_unique<TVXRenderingTimes>();
        staying->setParentItem(window->contentItem());
        QVERIFY(showAndRender(window.get()));
        QVERIFY(showAndRender(second.get()));
        auto *timing = window->findChild<TVXWindowTiming *>();
        QVERIFY(timing);
        deaths.watch(timing, "the window's timing");
        deaths.watch(TVXRenderingTimesPrivate::renderTimer(staying.get()), "the staying item's render timer");
        std::vector<std::unique_ptr<TVXRenderingTimes>> leftAlive;
        for (int i = 0; i < cycles; ++i) {
            auto item = std::make_unique<TVXRenderingTimes>();
            item->setTimerType(i % 2 ? RenderTimer::EXTTimerQuery : RenderTimer::Trivial);
            item->setParentItem(window->contentItem());
            deaths.watch(TVXRenderingTimesPrivate::renderTimer(item.get()), "a render timer");
            QVERIFY(renderFrames(window.get(), 2));
            if (leave == Leave::Destroyed)
                item.reset();
            else
                item->setParentItem(leave == Leave::Moved ? second->contentItem() : nullptr);
            // The window synchronises again, after the item left.
            QVERIFY(renderFrames(window.get(), 2));
            if (leave == Leave::Moved) {
                deaths.watch(TVXRenderingTimesPrivate::renderTimer(item.get()), "a render timer");
                QVERIFY(renderFrames(second.get(), 2));
            }
            if (item)
                leftAlive.push_back(std::move(item));
        }
        QVERIFY(renderFrames(window.get(), 2));
        leftAlive.clear();
        QVERIFY(renderFrames(window.get(), 2));
        if (auto *secondTiming = second->findChild<TVXWindowTiming *>())
            deaths.watch(secondTiming, "the second window's timing");
    }
    QCOMPARE(deaths.died(), deaths.watched());
    const QStringList wrong = deaths.wrong();
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 of %2 objects destroyed on another thread, first: %3")
                                                 .arg(wrong.size()).arg(deaths.watched()).arg(wrong.value(0))));
}

// An item joins and leaves a window that does not render ten thousand times: each time the
// last item leaves, a job is to release its timer at the window's next frame, but one job
// pending per window does that for all. Once the window renders, the job runs, and the next
// departure schedules another; a window that never renders drops its job as it goes.
void tst_RenderingTimes::oneReleaseJobAtATime()
{
    constexpr int cycles = 10000;
    const int before = TVXWindowTiming::liveReleaseJobs;
    auto shown = std::make_unique<Window>();
    auto hidden = std::make_unique<Window>();
    auto item = std::make_unique<TVXRenderingTimes>();
    int most = 0;
    for (int i = 0; i < cycles; ++i) {
        item->setParentItem((i % 2 ? shown : hidden)->contentItem());
        item->setParentItem(nullptr);
        most = qMax(most, TVXWindowTiming::liveReleaseJobs - before);
    }
    qInfo("at most %d release jobs pending over %d departures from two windows", most, cycles);
    QVERIFY2(most <= 2, QByteArray::number(most));

    // The shown window runs its job at its first frame.
    QVERIFY(showAndRender(shown.get()));
    QTRY_COMPARE(TVXWindowTiming::liveReleaseJobs - before, 1);
    item->setParentItem(shown->contentItem());
    QVERIFY(renderFrames(shown.get(), 2));
    item->setParentItem(nullptr);
    QCOMPARE(TVXWindowTiming::liveReleaseJobs - before, 2);
    QVERIFY(renderFrames(shown.get(), 1));
    QTRY_COMPARE(TVXWindowTiming::liveReleaseJobs - before, 1);
    hidden.reset();
    QCOMPARE(TVXWindowTiming::liveReleaseJobs - before, 0);
}

TVX_TIMING_TEST_MAIN(tst_RenderingTimes)
#include "tst_renderingtimes.moc"
