#include "cpuusage.h"
#include "cpuusage_p.h"
#include "graphmodel.h"

#include "fakesystem.h"
#include "receivercountingwindow.h"

#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include <unistd.h>

#include <climits>
#include <algorithm>
#include <atomic>
#include <memory>

#include <unistd.h>

namespace {

void sample(TVXCpuUsage *item)
{
    QVERIFY(QMetaObject::invokeMethod(item, "appendCpuTime", Qt::DirectConnection));
}

// A window that keeps rendering while its animation runs.
std::unique_ptr<QQuickView> animatedView()
{
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view->engine());
    component.setData("import QtQuick 2.15\n"
                      "Rectangle {\n"
                      "    width: 100; height: 100; color: 'white'\n"
                      "    property alias running: spin.running\n"
                      "    Rectangle { width: 50; height: 50; color: 'red'\n"
                      "        RotationAnimation on rotation { id: spin; from: 0; to: 360; duration: 1000; loops: Animation.Infinite }\n"
                      "    }\n"
                      "}\n", QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root)
        qWarning() << component.errors();
    view->setContent(QUrl(), &component, root);
    view->resize(100, 100);
    return view;
}

// A window that tells how many connections its beforeSynchronizing has.
struct CountingWindow : ReceiverCountingWindow
{
    int frameReceivers() const { return receiverCount(SIGNAL(beforeSynchronizing())); }
};

} // namespace

class tst_CpuUsage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void setters_data();
    void setters();
    void anyOrder_data();
    void anyOrder();
    void refusedValues_data();
    void refusedValues();
    void value_data();
    void value();
    void width_data();
    void width();
    void failingTimes();
    void noTickElapsed();
    void badProcessorCount_data();
    void badProcessorCount();
    void idleThreshold_data();
    void idleThreshold();
    void earlyFrameStopsTimer();
    void samplesWithoutWindow();
    void samplesWhileFramesCome_data();
    void samplesWhileFramesCome();
    void stopsWhenIdleAndRestarts_data();
    void stopsWhenIdleAndRestarts();
    void samplesThroughLongFrames();
    void movesBetweenWindows();
    void constructedInWindow();
};

void tst_CpuUsage::defaults()
{
    TVXCpuUsage item;
    QCOMPARE(item.period(), 5000);
    QCOMPARE(item.samplingInterval(), 500);
    QVERIFY(item.graphModel());
    QCOMPARE(item.graphModel()->parent(), &item);
    QCOMPARE(item.graphModel()->samples(), 100);
    QVERIFY(item.processorCount() >= 1);
    QCOMPARE(item.flags(), QQuickItem::Flags());
    QCOMPARE(item.metaObject()->className(), "TVXCpuUsage");
}

void tst_CpuUsage::setters_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("periodSignals");
    QTest::addColumn<int>("intervalSignals");

    QTest::newRow("defaults again") << 5000 << 500 << 100 << 0 << 0;
    QTest::newRow("longer period") << 10000 << 500 << 20 << 1 << 0;
    QTest::newRow("shorter interval") << 5000 << 250 << 20 << 0 << 1;
    QTest::newRow("one sample") << 5000 << 5000 << 1 << 0 << 1;
    QTest::newRow("truncated count") << 5999 << 500 << 11 << 1 << 0;
}

void tst_CpuUsage::setters()
{
    QFETCH(int, period);
    QFETCH(int, interval);
    QFETCH(int, samples);
    QFETCH(int, periodSignals);
    QFETCH(int, intervalSignals);

    TVXCpuUsage item;
    QSignalSpy periodSpy(&item, &TVXCpuUsage::periodChanged);
    QSignalSpy intervalSpy(&item, &TVXCpuUsage::samplingIntervalChanged);
    QSignalSpy modelSpy(item.graphModel(), &TVXGraphModel::samplesChanged);
    item.setPeriod(period);
    item.setSamplingInterval(interval);
    QCOMPARE(item.period(), period);
    QCOMPARE(item.samplingInterval(), interval);
    QCOMPARE(item.graphModel()->samples(), samples);
    QCOMPARE(periodSpy.count(), periodSignals);
    QCOMPARE(intervalSpy.count(), intervalSignals);
    QCOMPARE(modelSpy.count(), periodSignals + intervalSignals > 0 ? 1 : 0);
}

void tst_CpuUsage::anyOrder_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("shift"); // after one sample

    QTest::newRow("both longer") << 60000 << 10000 << 6 << 1;
    QTest::newRow("both shorter") << 200 << 100 << 2 << 1;
    QTest::newRow("interval above period") << 5000 << 5001 << 1 << 0;
    QTest::newRow("period below interval") << 499 << 500 << 1 << 0;
    QTest::newRow("period 1, interval INT_MAX") << 1 << INT_MAX << 1 << 0;
}

// Each property is judged on its own: a pair reaches the item whichever is set first, and a
// period shorter than the interval keeps one sample.
void tst_CpuUsage::anyOrder()
{
    QFETCH(int, period);
    QFETCH(int, interval);
    QFETCH(int, samples);
    QFETCH(int, shift);

    FakeSystemScope fake;
    for (const bool periodFirst : {true, false}) {
        TVXCpuUsage item;
        QSignalSpy periodSpy(&item, &TVXCpuUsage::periodChanged);
        QSignalSpy intervalSpy(&item, &TVXCpuUsage::samplingIntervalChanged);
        if (periodFirst)
            item.setPeriod(period);
        item.setSamplingInterval(interval);
        if (!periodFirst)
            item.setPeriod(period);
        QCOMPARE(item.period(), period);
        QCOMPARE(item.samplingInterval(), interval);
        QCOMPARE(item.graphModel()->samples(), samples);
        QCOMPARE(periodSpy.count(), period != 5000 ? 1 : 0);
        QCOMPARE(intervalSpy.count(), interval != 500 ? 1 : 0);

        // Such a pair samples like any other.
        FakeSystem::advance(100, 100);
        sample(&item);
        QCOMPARE(item.graphModel()->currentValue(), 25);
        QCOMPARE(item.graphModel()->shift(), shift);
    }
}

void tst_CpuUsage::refusedValues_data()
{
    QTest::addColumn<bool>("isPeriod");
    QTest::addColumn<int>("value");

    QTest::newRow("interval 0") << false << 0;
    QTest::newRow("interval -1") << false << -1;
    QTest::newRow("interval INT_MIN") << false << INT_MIN;
    QTest::newRow("period 0") << true << 0;
    QTest::newRow("period -5000") << true << -5000;
    QTest::newRow("period INT_MIN") << true << INT_MIN;
}

void tst_CpuUsage::refusedValues()
{
    QFETCH(bool, isPeriod);
    QFETCH(int, value);

    FakeSystemScope fake;
    TVXCpuUsage item;
    QSignalSpy periodSpy(&item, &TVXCpuUsage::periodChanged);
    QSignalSpy intervalSpy(&item, &TVXCpuUsage::samplingIntervalChanged);
    QSignalSpy modelSpy(item.graphModel(), &TVXGraphModel::samplesChanged);
    if (isPeriod)
        item.setPeriod(value);
    else
        item.setSamplingInterval(value);
    QCOMPARE(item.period(), 5000);
    QCOMPARE(item.samplingInterval(), 500);
    QCOMPARE(item.graphModel()->samples(), 100);
    QCOMPARE(periodSpy.count() + intervalSpy.count() + modelSpy.count(), 0);

    // Sampling still works with the old values.
    FakeSystem::advance(100, 50);
    sample(&item);
    QCOMPARE(item.graphModel()->currentValue(), 12);
    QCOMPARE(item.graphModel()->shift(), 10);
}

void tst_CpuUsage::value_data()
{
    QTest::addColumn<long>("processors");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("user");
    QTest::addColumn<int>("system");
    QTest::addColumn<int>("value");

    QTest::newRow("one of four busy") << 4L << 50 << 50 << 0 << 25;
    QTest::newRow("all four busy") << 4L << 50 << 120 << 80 << 100;
    QTest::newRow("0.98 of one of four truncates") << 4L << 100 << 60 << 38 << 24;
    QTest::newRow("idle") << 4L << 50 << 0 << 0 << 0;
    QTest::newRow("half of one") << 1L << 100 << 25 << 25 << 50;
}

void tst_CpuUsage::value()
{
    QFETCH(long, processors);
    QFETCH(int, elapsed);
    QFETCH(int, user);
    QFETCH(int, system);
    QFETCH(int, value);

    FakeSystemScope fake(processors);
    TVXCpuUsage item;
    QSignalSpy appended(item.graphModel(), &TVXGraphModel::currentValueChanged);
    FakeSystem::advance(elapsed, user, system);
    sample(&item);
    QCOMPARE(appended.count(), 1);
    QCOMPARE(item.graphModel()->currentValue(), value);
    QCOMPARE(item.graphModel()->shift(), 10);
    const QImage image = item.graphModel()->image();
    QCOMPARE(image.pixel(9, 0) & 0xff, uint(value & 0xff));
}

void tst_CpuUsage::width_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("shift");

    QTest::newRow("defaults: 10 pixels") << 0 << 5000 << 500 << 10;
    QTest::newRow("count set on the model") << 33 << 5000 << 500 << 3;
    QTest::newRow("longer period: 1 pixel") << 0 << 10000 << 500 << 1;
    QTest::newRow("below one pixel raised to one") << 7 << 5000 << 500 << 1;
}

void tst_CpuUsage::width()
{
    QFETCH(int, samples);
    QFETCH(int, period);
    QFETCH(int, interval);
    QFETCH(int, shift);

    FakeSystemScope fake;
    TVXCpuUsage item;
    item.setPeriod(period);
    item.setSamplingInterval(interval);
    if (samples)
        item.graphModel()->setSamples(samples);
    FakeSystem::advance(10, 1);
    sample(&item);
    QCOMPARE(item.graphModel()->shift(), shift);
}

void tst_CpuUsage::failingTimes()
{
    FakeSystemScope fake;
    TVXCpuUsage item;
    QSignalSpy appended(item.graphModel(), &TVXGraphModel::currentValueChanged);

    FakeSystem::advance(100, 100);
    FakeSystem::fail = true;
    sample(&item);
    QCOMPARE(appended.count(), 0);

    // The next sample measures from the snapshot taken before the failure.
    FakeSystem::fail = false;
    FakeSystem::advance(100, 0);
    sample(&item);
    QCOMPARE(appended.count(), 1);
    QCOMPARE(item.graphModel()->currentValue(), 12); // 100 of 200 ticks on one of four
}

// A sample before the clock has ticked measures nothing; the CPU ticks counted meanwhile
// belong to the next sample that can be measured.
void tst_CpuUsage::noTickElapsed()
{
    FakeSystemScope fake;
    TVXCpuUsage item;
    QSignalSpy appended(item.graphModel(), &TVXGraphModel::currentValueChanged);

    FakeSystem::advance(0, 3);
    sample(&item);
    QCOMPARE(appended.count(), 0);
    FakeSystem::advance(0, 2);
    sample(&item);
    QCOMPARE(appended.count(), 0);

    FakeSystem::advance(10, 5);
    sample(&item);
    QCOMPARE(appended.count(), 1);
    QCOMPARE(item.graphModel()->currentValue(), 25); // 10 of 10 ticks on one of four
    QCOMPARE(item.graphModel()->shift(), 10); // one interval wide
}

void tst_CpuUsage::badProcessorCount_data()
{
    QTest::addColumn<long>("processors");
    QTest::newRow("sysconf fails") << -1L;
    QTest::newRow("zero") << 0L;
}

void tst_CpuUsage::badProcessorCount()
{
    QFETCH(long, processors);
    FakeSystemScope fake(processors);
    TVXCpuUsage item;
    FakeSystem::advance(100, 40);
    sample(&item);
    // Taken as one processor: never negative, never infinite.
    QCOMPARE(item.processorCount(), 1);
    QCOMPARE(item.graphModel()->currentValue(), 40);
}

void tst_CpuUsage::idleThreshold_data()
{
    QTest::addColumn<int>("sinceFrame");
    QTest::addColumn<int>("interval");
    QTest::addColumn<double>("frameInterval");
    QTest::addColumn<bool>("idle");

    const double hz60 = 1000.0 / 60;
    QTest::newRow("400 ms of 500") << 400 << 500 << hz60 << true;
    QTest::newRow("399 ms of 500") << 399 << 500 << hz60 << false;
    QTest::newRow("frame just now") << 0 << 500 << hz60 << false;
    QTest::newRow("200 ms of 250") << 200 << 250 << hz60 << true;
    QTest::newRow("199 ms of 250") << 199 << 250 << hz60 << false;
    QTest::newRow("whole interval") << 500 << 500 << hz60 << true;
    // Below a few frames of the screen, a missed frame is no pause.
    QTest::newRow("5 ms interval, one frame late") << 17 << 5 << hz60 << false;
    QTest::newRow("5 ms interval, 49 ms") << 49 << 5 << hz60 << false;
    QTest::newRow("5 ms interval, three frames") << 50 << 5 << hz60 << true;
    QTest::newRow("17 ms interval, one frame") << 17 << 17 << hz60 << false;
    QTest::newRow("50 ms interval, 40 ms, 144 Hz") << 40 << 50 << 1000.0 / 144 << true;
}

void tst_CpuUsage::idleThreshold()
{
    QFETCH(int, sinceFrame);
    QFETCH(int, interval);
    QFETCH(double, frameInterval);
    QFETCH(bool, idle);
    QCOMPARE(TVXCpuUsageSystem::isIdle(sinceFrame, interval, frameInterval), idle);
}

void tst_CpuUsage::earlyFrameStopsTimer()
{
    QQuickWindow window; // never shown: its frames are the ones this test emits
    TVXCpuUsage item;
    item.setParentItem(window.contentItem());
    item.setSamplingInterval(200); // restarts the timer
    QSignalSpy appended(item.graphModel(), &TVXGraphModel::currentValueChanged);

    // One frame right after the timer started, then none: the next timeout stops it.
    Q_EMIT window.beforeSynchronizing();
    QTest::qWait(700);
    QCOMPARE(appended.count(), 0);

    // A frame that finds the timer stopped only restarts it; alone, it is stopped again.
    Q_EMIT window.beforeSynchronizing();
    QTest::qWait(700);
    QCOMPARE(appended.count(), 0);

    // Frames all through the intervals bring one sample each.
    QTimer frames;
    connect(&frames, &QTimer::timeout, &window, &QQuickWindow::beforeSynchronizing);
    frames.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(appended.count() >= 3, 5000);
}

void tst_CpuUsage::samplesWithoutWindow()
{
    TVXCpuUsage item;
    item.setSamplingInterval(20);
    QSignalSpy appended(item.graphModel(), &TVXGraphModel::currentValueChanged);
    QTRY_VERIFY_WITH_TIMEOUT(appended.count() >= 5, 5000);
}

// Sampling intervals set in ms, or in frames of the window as it renders here (about 60 per
// second under the basic loop on this display, far more under the threaded one).
void intervals()
{
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<double>("frames");
    QTest::newRow("1 ms") << 1 << 0.0;
    QTest::newRow("a third of a frame") << 0 << 1.0 / 3;
    QTest::newRow("one frame") << 0 << 1.0;
    QTest::newRow("three frames") << 0 << 3.0;
    QTest::newRow("50 ms") << 50 << 0.0;
    QTest::newRow("100 ms") << 100 << 0.0;
}

// The window's frame interval in ms, measured over half a second, and whether its frames are
// rendered on the GUI thread.
struct FrameRate
{
    double interval = 0;
    bool onGuiThread = false;
};

FrameRate measuredFrameRate(QQuickWindow *window)
{
    static FrameRate measured; // the same for every window of this test
    if (measured.interval > 0)
        return measured;
    std::atomic<int> frames{0};
    std::atomic<bool> onGuiThread{false};
    QThread *gui = QThread::currentThread();
    const QMetaObject::Connection counting = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        ++frames;
        onGuiThread = QThread::currentThread() == gui;
    }, Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(500);
    QObject::disconnect(counting);
    measured.interval = frames > 0 ? double(timer.elapsed()) / frames : 1000.0;
    measured.onGuiThread = onGuiThread;
    qDebug("frame interval %.1f ms", measured.interval);
    return measured;
}

int samplingInterval(QQuickWindow *window)
{
    QFETCH(int, milliseconds);
    QFETCH(double, frames);
    return milliseconds > 0 ? milliseconds : qMax(1, qRound(frames * measuredFrameRate(window).interval));
}

void tst_CpuUsage::samplesWhileFramesCome_data()
{
    intervals();
}

// A window that keeps rendering keeps being sampled, whatever its frame rate.
void tst_CpuUsage::samplesWhileFramesCome()
{
    auto view = animatedView();
    TVXCpuUsage item;
    item.setParentItem(view->rootObject());
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    const FrameRate frames = measuredFrameRate(view.get());
    const int interval = samplingInterval(view.get());
    item.setSamplingInterval(interval);
    QSignalSpy appended(item.graphModel(), &TVXGraphModel::currentValueChanged);
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(1500);
    const int samples = appended.count();
    const double elapsed = timer.elapsed();
    // About one sample per interval, or per clock tick where the interval is shorter. A timer
    // fires at most once per pass of its thread's event loop, so where that thread renders
    // too, a slow frame can hold back the samples of shorter intervals.
    const double tick = 1000.0 / sysconf(_SC_CLK_TCK);
    const double most = elapsed / qMax(double(interval), tick);
    const double least = elapsed / std::max({double(interval), tick, frames.onGuiThread ? frames.interval : 0.0}) / 2;
    qDebug("%d samples at %d ms, %.0f to %.0f expected", samples, interval, least, most);
    QVERIFY2(samples >= least && samples <= most * 1.2 + 2,
             qPrintable(QStringLiteral("%1 samples at %2 ms, %3 to %4 expected").arg(samples).arg(interval).arg(least).arg(most)));
}

void tst_CpuUsage::stopsWhenIdleAndRestarts_data()
{
    intervals();
}

void tst_CpuUsage::stopsWhenIdleAndRestarts()
{
    // Declared first, so that they outlive the window that renders into them.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> latestFrame{0};
    auto view = animatedView();
    TVXCpuUsage item;
    item.setParentItem(view->rootObject());
    // Connected before the window renders, so that the handler reaches the rendering thread
    // whole (Qt publishes a connection under a lock ThreadSanitizer cannot see).
    const QMetaObject::Connection framing = connect(view.get(), &QQuickWindow::frameSwapped, view.get(),
                                                    [&] { latestFrame = clock.elapsed(); }, Qt::DirectConnection);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    const int interval = samplingInterval(view.get());
    item.setSamplingInterval(interval);
    QSignalSpy appended(item.graphModel(), &TVXGraphModel::currentValueChanged);
    QTRY_VERIFY(appended.count() >= 3);

    // From now on no sample may come long after the window's latest frame: the timer stops
    // within 80 % of an interval or a few frames of the last one. (A slow machine may still
    // render a stray frame, which restarts sampling only that briefly.)
    qint64 longestAfterFrame = 0;
    const QMetaObject::Connection sampling = connect(item.graphModel(), &TVXGraphModel::currentValueChanged, this, [&] {
        longestAfterFrame = qMax(longestAfterFrame, clock.elapsed() - latestFrame);
    });
    view->rootObject()->setProperty("running", false);
    QTest::qWait(900);
    disconnect(framing);
    disconnect(sampling);
    QVERIFY2(longestAfterFrame < qMax(interval, 100) + 200,
             qPrintable(QStringLiteral("a sample %1 ms after the latest frame").arg(longestAfterFrame)));
    appended.clear();

    // The next frames start it again.
    view->rootObject()->setProperty("running", true);
    QTRY_VERIFY_WITH_TIMEOUT(appended.count() >= 3, 5000);
}

void tst_CpuUsage::movesBetweenWindows()
{
    CountingWindow first;
    CountingWindow second;
    const int firstBase = first.frameReceivers();
    const int secondBase = second.frameReceivers();

    TVXCpuUsage item;
    item.setParentItem(first.contentItem());
    QCOMPARE(first.frameReceivers(), firstBase + 1);

    // The same window again makes no second connection.
    QVERIFY(QMetaObject::invokeMethod(&item, "connectToWindow", Qt::DirectConnection, Q_ARG(QQuickWindow *, static_cast<QQuickWindow *>(&first))));
    QCOMPARE(first.frameReceivers(), firstBase + 1);

    item.setParentItem(second.contentItem());
    QCOMPARE(first.frameReceivers(), firstBase);
    QCOMPARE(second.frameReceivers(), secondBase + 1);

    item.setParentItem(nullptr);
    QCOMPARE(second.frameReceivers(), secondBase);
}

// Made with a parent already in a window, the item follows that window at once.
void tst_CpuUsage::constructedInWindow()
{
    CountingWindow window;
    const int base = window.frameReceivers();
    auto *item = new TVXCpuUsage(window.contentItem());
    QCOMPARE(item->window(), static_cast<QQuickWindow *>(&window));
    QCOMPARE(window.frameReceivers(), base + 1);
    item->setParentItem(nullptr);
    QCOMPARE(window.frameReceivers(), base);
    delete item;
}

// A window whose every frame takes longer than the sampling interval is busy, not idle: it is
// sampled all along (under the basic loop the GUI thread draws those frames itself).
void tst_CpuUsage::samplesThroughLongFrames()
{
    auto view = animatedView();
    TVXCpuUsage item;
    item.setParentItem(view->rootObject());
    item.setSamplingInterval(100);
    // Connected before the window renders, so that the handler reaches the rendering thread whole.
    connect(view.get(), &QQuickWindow::beforeRendering, view.get(), [] { QThread::msleep(300); }, Qt::DirectConnection);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QSignalSpy appended(item.graphModel(), &TVXGraphModel::currentValueChanged);
    QTest::qWait(2500);
    // About one a frame under the basic loop, one an interval under the threaded loop.
    QVERIFY2(appended.count() >= 5, qPrintable(QString::number(appended.count())));
    view.reset();
}

QTEST_MAIN(tst_CpuUsage)
#include "tst_cpuusage.moc"
