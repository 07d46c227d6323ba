// The stages of real frames: against Qt's own render timing log, and what they say about
// scenes whose frames come late for known reasons.
#include "framestages.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace {

const QString scenes = QStringLiteral(TVX_TEST_SCENES);
constexpr qint64 budgetNs = 16700000;

// Qt's render timing lines, each stamped on FrameStages' clock as it was printed.
struct QtLine
{
    qint64 time;
    QString text;
};

// A standard mutex: one that ThreadSanitizer sees, for Qt's rendering thread logs too.
std::mutex qtLinesMutex;
std::vector<QtLine> qtLines;
QtMessageHandler previousHandler = nullptr;

void captureQtTiming(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "qt.scenegraph.time.renderloop") == 0) {
        const qint64 t = FrameStages::now();
        std::lock_guard<std::mutex> locker(qtLinesMutex);
        qtLines.push_back({t, message});
        return;
    }
    previousHandler(type, context, message);
}

// One scene in a window of its own with the stages recorded from before it is shown.
struct SceneRun
{
    std::vector<FrameStages::Frame> frames;
    QString error;
    // Block ends announced by the scene's `blocked` signal, if it has one.
    std::vector<qint64> blocks;
};

class BlockProbe : public QObject
{
    Q_OBJECT
public:
    std::vector<qint64> *ends = nullptr;
public Q_SLOTS:
    void blocked() { ends->push_back(FrameStages::now()); }
};

// `extra`, QML of one item, is added to the scene's root; `prepare` is given the window once the
// recorder follows it.
SceneRun runScene(const QString &path, int frameLimit, int durationMs, const QByteArray &extra = QByteArray(),
                  const std::function<void(QQuickWindow *)> &prepare = {})
{
    SceneRun run;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    QQmlComponent component(&engine, QUrl::fromLocalFile(path));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    if (!root) {
        run.error = component.errorString();
        return run;
    }
    QQmlComponent extraComponent(&engine);
    std::unique_ptr<QQuickItem> extraItem;
    if (!extra.isEmpty()) {
        extraComponent.setData(extra, QUrl());
        extraItem.reset(qobject_cast<QQuickItem *>(extraComponent.create()));
        if (!extraItem) {
            run.error = extraComponent.errorString();
            return run;
        }
        extraItem->setParentItem(root.get());
    }
    BlockProbe probe;
    probe.ends = &run.blocks;
    if (root->metaObject()->indexOfSignal("blocked()") >= 0)
        QObject::connect(root.get(), SIGNAL(blocked()), &probe, SLOT(blocked()), Qt::DirectConnection);

    auto window = std::make_unique<QQuickWindow>();
    FrameStages stages(window.get());
    if (prepare)
        prepare(window.get());
    root->setParentItem(window->contentItem());
    window->resize(int(root->width()), int(root->height()));
    window->show();

    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        stages.collect();
        if ((frameLimit > 0 && stages.frameCount() >= frameLimit) || clock.elapsed() >= durationMs)
            loop.quit();
    });
    poll.start(250);
    loop.exec();
    poll.stop();
    stages.collect();
    window.reset();
    for (qint64 n = 1; n <= stages.frameCount(); ++n) {
        if (const FrameStages::Frame *frame = stages.frame(n))
            run.frames.push_back(*frame);
    }
    if (stages.droppedFrames())
        run.error = QStringLiteral("%1 frames dropped").arg(stages.droppedFrames());
    return run;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

const char *causeName(FrameStages::Cause cause)
{
    switch (cause) {
    case FrameStages::Cause::None: return "none";
    case FrameStages::Cause::GuiThread: return "gui";
    case FrameStages::Cause::Sync: return "sync";
    case FrameStages::Cause::Render: return "render";
    case FrameStages::Cause::Swap: return "swap";
    }
    return "?";
}

QString describe(const FrameStages::Frame &f)
{
    return QStringLiteral("#%1 interval %2 gui %3 polish %4 blocked %5 anim %6 sync %7 render %8 swap %9 wait %10 -> %11")
            .arg(f.number).arg(ms(f.interval), 0, 'f', 1).arg(ms(f.guiWork), 0, 'f', 1).arg(ms(f.polish()), 0, 'f', 1)
            .arg(ms(f.blocked()), 0, 'f', 1).arg(ms(f.animations()), 0, 'f', 1).arg(ms(f.sync()), 0, 'f', 1)
            .arg(ms(f.render()), 0, 'f', 1).arg(ms(f.swap()), 0, 'f', 1).arg(ms(f.wait), 0, 'f', 1)
            .arg(QLatin1String(causeName(FrameStages::cause(f, budgetNs))));
}

} // namespace

class TestFrameStages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void agreesWithQtsLog_data();
    void agreesWithQtsLog();
    void busyGuiThread();
    void heavyShader();
    void idleScene();
    void preemptedBeforeBlocking();
};

void TestFrameStages::initTestCase()
{
    previousHandler = qInstallMessageHandler(captureQtTiming);
}

void TestFrameStages::agreesWithQtsLog_data()
{
    QTest::addColumn<QString>("scene");
    QTest::newRow("demo") << QStringLiteral(TVX_DEMO_SCENE);
    QTest::newRow("heavy shader") << scenes + QStringLiteral("/heavyshader.qml");
}

// Each stage that Qt's QSG_RENDER_TIMING log prints, frame by frame: Qt truncates to whole
// milliseconds, so a stage agrees within 1 ms of Qt's figure. Each frame is paired with the
// first line Qt printed after it on the thread that printed it: on the rendering side after
// the swap, on the GUI side (threaded loop) after the synchronisation and before the GUI
// thread's return to its event loop.
void TestFrameStages::agreesWithQtsLog()
{
    QFETCH(QString, scene);
    if (!qEnvironmentVariableIsSet("QSG_RENDER_TIMING"))
        QSKIP("needs QSG_RENDER_TIMING=1");
    {
        std::lock_guard<std::mutex> locker(qtLinesMutex);
        qtLines.clear();
    }
    const SceneRun run = runScene(scene, 90, 60000);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.frames.size() >= 90, qPrintable(QString::number(run.frames.size())));
    std::vector<QtLine> lines;
    {
        std::lock_guard<std::mutex> locker(qtLinesMutex);
        lines = qtLines;
    }

    static const QRegularExpression basic(QStringLiteral(
            "^Frame rendered with 'basic' renderloop in (\\d+)ms, polish=(\\d+), sync=(\\d+), render=(\\d+), swap=(\\d+)"));
    static const QRegularExpression rendered(QStringLiteral(
            "^Frame rendered with 'threaded' renderloop in (\\d+)ms, sync=(\\d+), render=(\\d+), swap=(\\d+)"));
    static const QRegularExpression prepared(QStringLiteral(
            "^Frame prepared with 'threaded' renderloop, polish=(\\d+), lock=(\\d+), blockedForSync=(\\d+), animations=(\\d+)"));
    const auto firstAfter = [&lines](const QRegularExpression &re, qint64 from, qint64 to) {
        for (const QtLine &line : lines) {
            if (line.time < from || (to >= 0 && line.time > to))
                continue;
            const QRegularExpressionMatch match = re.match(line.text);
            if (match.hasMatch())
                return match;
        }
        return QRegularExpressionMatch();
    };

    struct Stage
    {
        const char *name = nullptr;
        int compared = 0;
        int agreeing = 0;
        QStringList pairs;
    };
    const bool threaded = run.frames.back().renderThread;
    std::vector<Stage> stages;
    const std::vector<const char *> names = threaded
            ? std::vector<const char *>{"polish", "lock+blockedForSync", "animations", "sync", "render", "swap"}
            : std::vector<const char *>{"polish", "sync", "render", "swap (10 ms)", "whole pass"};
    for (const char *name : names) {
        stages.emplace_back();
        stages.back().name = name;
    }
    // Qt's q stands for a time in [q, q + 1) ms; within 1 ms of it is [q - 1, q + 2).
    const auto compare = [](Stage &stage, qint64 ours, const QString &qt, int unit = 1) {
        const int qtMs = qt.isEmpty() ? -100 : qt.toInt() * unit;
        ++stage.compared;
        stage.agreeing += ours >= 0 && ms(ours) >= qtMs - 1 && ms(ours) < qtMs + unit + 1;
        stage.pairs << QStringLiteral("%1/%2").arg(ms(ours), 0, 'f', 2).arg(qtMs);
    };

    // After a warm-up; the last frame's lines may come after the window has gone.
    for (size_t i = 10; i + 1 < run.frames.size(); ++i) {
        const FrameStages::Frame &f = run.frames[i];
        const qint64 next = run.frames[i + 1].syncStart;
        if (threaded) {
            const QRegularExpressionMatch r = firstAfter(rendered, f.swapped, next);
            const QRegularExpressionMatch g = firstAfter(prepared, f.syncEnd, f.passEnd);
            compare(stages[0], f.polish(), g.captured(1));
            // The GUI thread waits first for the rendering thread's lock, then for the
            // synchronisation: Qt prints the two apart.
            const QString blocked = g.hasMatch() ? QString::number(g.captured(2).toInt() + g.captured(3).toInt()) : QString();
            compare(stages[1], f.blocked(), blocked);
            compare(stages[2], f.animations(), g.captured(4));
            compare(stages[3], f.sync(), r.captured(2));
            compare(stages[4], f.render(), r.captured(3));
            compare(stages[5], f.swap(), r.captured(4));
        } else {
            const QRegularExpressionMatch m = firstAfter(basic, f.swapped, next);
            compare(stages[0], f.polish(), m.captured(2));
            compare(stages[1], f.sync(), m.captured(3));
            compare(stages[2], f.render(), m.captured(4));
            // The basic loop prints its swap in tens of milliseconds; its whole pass to the
            // swap, in milliseconds, holds the swap too.
            compare(stages[3], f.swap(), m.captured(5), 10);
            compare(stages[4], f.swapped - f.passStart, m.captured(1));
        }
    }
    QStringList failures;
    for (const Stage &stage : stages) {
        const double share = double(stage.agreeing) / stage.compared;
        qInfo("%-18s %d of %d frames agree (ours/Qt ms): %s", stage.name, stage.agreeing, stage.compared,
              qPrintable(stage.pairs.mid(0, 10).join(QLatin1Char(' '))));
        if (share < 0.9)
            failures << QStringLiteral("%1: %2").arg(QLatin1String(stage.name), stage.pairs.join(QLatin1Char(' ')));
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

// JavaScript that holds the GUI thread for 100 ms three times a second: the frame that each
// spell delays is late because of the GUI thread, and no other frame is put on its account.
void TestFrameStages::busyGuiThread()
{
    const SceneRun run = runScene(scenes + QStringLiteral("/blockinggui.qml"), 0, 3000);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.blocks.size() >= 5, qPrintable(QString::number(run.blocks.size())));
    int delayed = 0;
    QStringList wrong;
    for (size_t i = 5; i < run.frames.size(); ++i) {
        const FrameStages::Frame &f = run.frames[i];
        const qint64 previous = run.frames[i - 1].swapped;
        const bool afterBlock = std::any_of(run.blocks.begin(), run.blocks.end(),
                                            [&](qint64 end) { return end > previous && end <= f.swapped; });
        const FrameStages::Cause cause = FrameStages::cause(f, budgetNs);
        if (afterBlock) {
            ++delayed;
            if (cause != FrameStages::Cause::GuiThread || f.gui() < 90000000)
                wrong << describe(f);
        } else if (cause == FrameStages::Cause::GuiThread) {
            wrong << describe(f);
        }
    }
    QVERIFY2(delayed >= 5, qPrintable(QString::number(delayed)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

// A shader that takes the renderer longer than a frame: every late frame is the render's. A
// software rasterizer draws when the frame is swapped, unless something waits for it, as the
// overlay's render timer does there: so it is measured as a run measures it.
void TestFrameStages::heavyShader()
{
    const SceneRun run = runScene(scenes + QStringLiteral("/heavyshader.qml"), 40, 60000,
                                  "import Talvor.PerformanceMetrics 1.0\n"
                                  "RenderingTimes { timerType: RenderingTimes.Trivial }\n");
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    int late = 0;
    QStringList wrong;
    for (size_t i = 5; i < run.frames.size(); ++i) {
        const FrameStages::Cause cause = FrameStages::cause(run.frames[i], budgetNs);
        late += cause != FrameStages::Cause::None;
        if (cause != FrameStages::Cause::None && cause != FrameStages::Cause::Render)
            wrong << describe(run.frames[i]);
    }
    // How many come over the budget depends on the machine's speed; what is tested is why.
    QVERIFY2(late >= int(run.frames.size() - 5) / 2, qPrintable(QStringLiteral("%1 late of %2").arg(late).arg(run.frames.size() - 5)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

// A frame a second, and nothing to do in between: the frames come long apart, none late. The
// budget is a tenth of the gap, so that a loaded machine's slow draw of a frame after a second's
// rest does not count: what is tested is that the gap itself is waiting.
void TestFrameStages::idleScene()
{
    const qint64 budget = 100000000;
    const SceneRun run = runScene(scenes + QStringLiteral("/idle.qml"), 0, 5500);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QStringList late;
    int apart = 0;
    for (size_t i = 2; i < run.frames.size(); ++i) {
        const FrameStages::Frame &f = run.frames[i];
        apart += f.interval > 500000000;
        if (FrameStages::isLate(f, budget))
            late << describe(f);
    }
    QVERIFY2(apart >= 3, qPrintable(QString::number(apart)));
    QVERIFY2(late.isEmpty(), qPrintable(late.join(QLatin1Char('\n'))));
}

qint64 threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Nanoseconds the calling thread has waited for a processor, from its scheduler statistics.
qint64 runDelayNs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : -1;
}

qint64 median(std::vector<qint64> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Under a rendering thread: the GUI thread, sharing its processor with a busy thread, waits for
// it during afterAnimating, before it blocks for the synchronisation. That wait lies inside
// `blocked` already; it must not delay the moment the GUI thread is said to run again, which
// is the synchronisation's end and the wait for a processor after it alone. On a loaded
// machine that wait is long in its own right: the module's figure is held to what the GUI
// thread's own statistics say it waited from its blocking to the pass's end.
void TestFrameStages::preemptedBeforeBlocking()
{
    if (qEnvironmentVariable("QSG_RENDER_LOOP") != QLatin1String("threaded"))
        QSKIP("the GUI thread blocks for synchronisation under the threaded loop only");
    cpu_set_t original;
    QCOMPARE(pthread_getaffinity_np(pthread_self(), sizeof original, &original), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    QCOMPARE(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    // A rival on the same processor, busy only while asked.
    std::mutex rivalMutex;
    std::condition_variable rivalWake;
    std::atomic<bool> rivalBusy{false};
    std::atomic<bool> rivalSpinning{false};
    bool ending = false;
    std::thread rival([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        std::unique_lock<std::mutex> lock(rivalMutex);
        while (!ending) {
            rivalWake.wait(lock, [&] { return ending || rivalBusy.load(); });
            lock.unlock();
            rivalSpinning.store(true);
            while (rivalBusy.load(std::memory_order_relaxed)) {
            }
            rivalSpinning.store(false);
            lock.lock();
        }
    });
    // Each pass's spell beside the rival: when it ended, just before the GUI thread blocks, and
    // the GUI thread's wait for a processor then and once the pass is over, read after the
    // recorder's own reading there (its handlers come first).
    struct Spell
    {
        qint64 end = -1;
        qint64 delayAtEnd = -1;
        qint64 delayAfterPass = -1;
    };
    std::vector<Spell> spells;
    const auto passOver = [&] {
        if (!spells.empty() && spells.back().delayAfterPass < 0)
            spells.back().delayAfterPass = runDelayNs();
    };
    // Before blocking, 4 ms of the GUI thread's own processor time beside the rival: about as
    // long again waiting for it. After the synchronisation, as the animations advance, 8 ms
    // asleep with the processor free: the pass lasts long enough for a wait wrongly added to
    // show.
    std::vector<qint64> waitedBefore;
    constexpr unsigned long sleepUs = 8000;
    const auto prepare = [&](QQuickWindow *window) {
        QObject::connect(window, &QQuickWindow::afterAnimating, window, [&] {
            // A pass that began without the event loop in between: the last one is over.
            passOver();
            {
                std::lock_guard<std::mutex> lock(rivalMutex);
                rivalBusy.store(true);
            }
            rivalWake.notify_one();
            const qint64 delay = runDelayNs();
            // The rival runs before the spell begins: a scheduler that lets a running thread
            // finish its slice would otherwise leave it waiting until the spell is over.
            QElapsedTimer rivalStart;
            rivalStart.start();
            while (!rivalSpinning.load() && rivalStart.elapsed() < 100)
                sched_yield();
            const qint64 until = threadCpuNs() + 4000000;
            while (threadCpuNs() < until) {
            }
            const qint64 delayAtEnd = runDelayNs();
            waitedBefore.push_back(delayAtEnd - delay);
            spells.push_back({FrameStages::now(), delayAtEnd, -1});
            rivalBusy.store(false);
        }, Qt::DirectConnection);
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(window->thread());
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, window, passOver, Qt::DirectConnection);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, window, passOver, Qt::DirectConnection);
        auto *animation = new QVariantAnimation(window);
        animation->setStartValue(0);
        animation->setEndValue(1000);
        animation->setDuration(1000);
        animation->setLoopCount(-1);
        QObject::connect(animation, &QVariantAnimation::valueChanged, animation, [] { QThread::usleep(sleepUs); });
        animation->start();
    };
    const SceneRun run = runScene(QStringLiteral(TVX_DEMO_SCENE), 40, 60000, QByteArray(), prepare);
    {
        std::lock_guard<std::mutex> lock(rivalMutex);
        ending = true;
    }
    rivalWake.notify_one();
    rival.join();
    pthread_setaffinity_np(pthread_self(), sizeof original, &original);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.frames.size() >= 30, qPrintable(QString::number(run.frames.size())));
    // Each frame against the spell of its pass, the one that ended between its animations and
    // its synchronisation.
    std::vector<qint64> afterSync, waitedAfter, excess;
    for (size_t i = 5; i < run.frames.size(); ++i) {
        const FrameStages::Frame &f = run.frames[i];
        if (f.guiResumed < 0)
            continue;
        const auto spell = std::find_if(spells.begin(), spells.end(), [&](const Spell &s) {
            return s.end >= f.animated && s.end <= f.syncEnd && s.delayAfterPass >= 0;
        });
        if (spell == spells.end())
            continue;
        afterSync.push_back(f.guiResumed - f.syncEnd);
        waitedAfter.push_back(spell->delayAfterPass - spell->delayAtEnd);
        excess.push_back(afterSync.back() - waitedAfter.back());
    }
    QVERIFY2(afterSync.size() >= 20, qPrintable(QString::number(afterSync.size())));
    const qint64 before = median(waitedBefore);
    // What the test needs of the machine: a rival that takes the processor from the GUI thread.
    if (before < 1000000)
        QSKIP(qPrintable(QStringLiteral("the rival on its processor made the GUI thread wait a median %1 ms before blocking, not 1 ms or more").arg(ms(before))));
    // Released, it runs again once it has a processor: the module's figure exceeds what it
    // waited for one from its blocking to the pass's end by less than half what it waited
    // before blocking, which was added to it wrongly. A wrong figure is cut at the pass's
    // end, so no more than the sleep after the synchronisation shows of it.
    const qint64 over = median(excess);
    const qint64 margin = std::min<qint64>(before, sleepUs * 1000) / 2;
    const QString figures = QStringLiteral("resumed a median %1 ms after the synchronisation, %2 ms more than it waited for a "
                                           "processor from its blocking to the pass's end (median %3 ms), having waited %4 ms "
                                           "before it (margin %5 ms)")
                                    .arg(ms(median(afterSync))).arg(ms(over)).arg(ms(median(waitedAfter))).arg(ms(before))
                                    .arg(ms(margin));
    qInfo("%s", qPrintable(figures));
    QVERIFY2(over < margin, qPrintable(figures));
}

QTEST_MAIN(TestFrameStages)
#include "tst_framestages.moc"
