// CpuUsage in a real window: one sample per interval while frames come, and no wake-up at
// all once the window is idle and the idle rule has stopped the item's timer.
#include "benchmain.h"

#include "cpuusage.h"
#include "graphmodel.h"
#include "texturefromimage.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Counts the timer events delivered to one object's members: the item holds its QTimer by
// value, so the timer's address lies inside the item.
class WakeUpCounter : public QObject
{
public:
    explicit WakeUpCounter(const TVXCpuUsage *item)
        : m_begin(reinterpret_cast<const char *>(item))
        , m_end(m_begin + sizeof(TVXCpuUsage))
    {
        qApp->installEventFilter(this);
    }

    int count() const { return m_count; }
    void reset() { m_count = 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto *address = reinterpret_cast<const char *>(watched);
        if (event->type() == QEvent::Timer && address >= m_begin && address < m_end)
            ++m_count;
        return false;
    }

private:
    const char *m_begin;
    const char *m_end;
    int m_count = 0;
};

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the next sample is appended.
void waitForSample(TVXGraphModel *model, int timeoutMs)
{
    QEventLoop loop;
    QObject::connect(model, &TVXGraphModel::currentValueChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// `showGraph`: the graph is on screen, as in an overlay, so every sample brings a frame.
// `stopPhase`: where the last frame comes, as a share of the interval after a sample.
void idleAndBusy(benchmark::State &state, bool showGraph, double stopPhase)
{
    const bool quick = tvxBenchQuick();
    const int interval = quick ? 100 : 500;
    const int busyMs = quick ? 600 : 3000;
    const int idleMs = quick ? 500 : 3000;

    for (auto _ : state) {
        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(TVX_BENCH_CPU_SCENE)));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(
                component.createWithInitialProperties({{QStringLiteral("showGraph"), showGraph}})));
        auto *item = root ? root->property("cpuUsage").value<TVXCpuUsage *>() : nullptr;
        if (!item) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        item->setPeriod(100 * interval);
        item->setSamplingInterval(interval);
        TVXGraphModel *model = item->graphModel();

        QQuickWindow window;
        root->setParentItem(window.contentItem());
        window.resize(int(root->width()), int(root->height()));
        std::atomic<int> frames{0};
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; }, Qt::DirectConnection);
        WakeUpCounter wakeUps(item);
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> sampleTimes;
        QObject::connect(model, &TVXGraphModel::currentValueChanged, &window, [&] { sampleTimes.push_back(clock.elapsed()); });

        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not exposed");
            return;
        }

        // Frames come: every interval must bring one sample, and one wake-up.
        root->setProperty("busy", true);
        waitForSample(model, 4 * interval);
        sampleTimes.clear();
        wakeUps.reset();
        spin(busyMs);
        const std::vector<qint64> busySamples = sampleTimes;
        const int busyWakeUps = wakeUps.count();

        // Frames stop at the chosen point of an interval; after a few intervals the idle
        // rule has had its chance to stop the timer.
        waitForSample(model, 4 * interval);
        spin(int(stopPhase * interval));
        root->setProperty("busy", false);
        spin(4 * interval);

        sampleTimes.clear();
        wakeUps.reset();
        frames = 0;
        spin(idleMs);
        const int idleWakeUps = wakeUps.count();
        const int idleSamples = int(sampleTimes.size());
        const int idleFrames = frames;
        window.hide();

        if (busySamples.size() < 2) {
            state.SkipWithError("no samples while frames came");
            return;
        }
        const double spanIntervals = double(busySamples.back() - busySamples.front()) / interval;
        state.counters["samples_per_interval"] = double(busySamples.size() - 1) / spanIntervals;
        state.counters["samples_per_wakeup"] = double(busySamples.size()) / busyWakeUps;
        state.counters["idle_wakeups_per_s"] = idleWakeUps * 1000.0 / idleMs;
        state.counters["idle_samples"] = idleSamples;
        state.counters["idle_frames"] = idleFrames;
    }
    // QTimer's default (coarse) accuracy lets an interval run up to 5 % long.
    state.SetLabel("samples_per_wakeup==1;samples_per_interval>=0.9;samples_per_interval<=1.1;idle_wakeups_per_s==0");
}

} // namespace

void tvxRegisterBenchmarks()
{
    qmlRegisterType<TVXCpuUsage>("Bench.PerformanceMetrics", 1, 0, "CpuUsage");
    qmlRegisterType<TVXTextureFromImage>("Bench.PerformanceMetrics", 1, 0, "TextureFromImage");
    qmlRegisterAnonymousType<TVXGraphModel>("Bench.PerformanceMetrics", 1);

    const std::string loop = "/" + tvxRenderLoop().toStdString();
    benchmark::RegisterBenchmark(("CpuUsage" + loop + "/graph/stop:late").c_str(), idleAndBusy, true, 0.7)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CpuUsage" + loop + "/bare/stop:early").c_str(), idleAndBusy, false, 0.05)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CpuUsage" + loop + "/bare/stop:late").c_str(), idleAndBusy, false, 0.7)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
}
