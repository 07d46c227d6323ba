// What RenderingTimes adds to a real window. The demo scene renders continuously while the
// item is put into the window and taken out again every few seconds, so that phases with and
// without it alternate and drifts in machine load fall on both alike. Each frame is measured
// on the rendering thread, from synchronisation to swap, in thread CPU time and wall time,
// and counts as "with" when the item measured it. The first second of each phase is left out:
// some costs (see docs/performance.md) take that long to settle. Run once per render loop
// (QSG_RENDER_LOOP). Moving the item in and out hides what an application that has it from
// start-up pays (docs/performance.md), so the 3 % target is checked on bench_freshframes.
#include "benchmain.h"
#include "benchscene.h"

#include "renderingtimes.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <atomic>
#include <ctime>

namespace {

qint64 threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Frames of one kind: their count and summed costs.
struct FrameTotals
{
    int frames = 0;
    qint64 cpuNs = 0;       // rendering thread CPU, synchronisation to swap
    qint64 wallNs = 0;      // wall time, synchronisation to swap
    qint64 intervalNs = 0;  // wall time since the previous swap

    double cpuPerFrameNs() const { return double(cpuNs) / frames; }
    double wallPerFrameNs() const { return double(wallNs) / frames; }
    double framesPerSecond() const { return frames * 1e9 / double(intervalNs); }
};

// Samples the rendering thread's clocks at every frame's synchronisation and swap, and sorts
// the frames into those the item measured and those it did not, leaving out those that come
// less than `settleMs` after a change.
class FrameProbe : public QObject
{
public:
    FrameProbe(TVXBenchScene *scene, TVXRenderingTimes *item, int settleMs, int frames)
        : m_scene(scene)
        , m_settleNs(qint64(settleMs) * 1000000)
        , m_frames(frames)
    {
        m_wall.start();
        QQuickWindow *window = scene->window();
        connect(window, &QQuickWindow::beforeSynchronizing, this, [this] {
            m_syncCpu = threadCpuNs();
            m_syncWall = m_wall.nsecsElapsed();
        }, Qt::DirectConnection);
        connect(item, &TVXRenderingTimes::frameRendered, this, [this] { m_itemMeasured = true; }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, [this] { onSwapped(); }, Qt::DirectConnection);
    }

    bool done() const { return m_done.load(std::memory_order_acquire); }
    // Valid once done().
    const FrameTotals &with() const { return m_totals[1]; }
    const FrameTotals &without() const { return m_totals[0]; }

private:
    void onSwapped()
    {
        const qint64 cpu = threadCpuNs();
        const qint64 wall = m_wall.nsecsElapsed();
        const bool with = std::exchange(m_itemMeasured, false);
        if (with != m_previousWith)
            m_changedAt = wall;
        if (wall - m_changedAt >= m_settleNs && !done()) {
            FrameTotals &totals = m_totals[with];
            ++totals.frames;
            // A frame without synchronisation (a repaint) counts from the previous swap.
            totals.cpuNs += cpu - m_syncCpu;
            totals.wallNs += wall - m_syncWall;
            totals.intervalNs += wall - m_previousSwap;
            if (m_totals[0].frames >= m_frames && m_totals[1].frames >= m_frames) {
                m_done.store(true, std::memory_order_release);
                m_scene->wake();
            }
        }
        m_previousWith = with;
        m_previousSwap = wall;
        m_syncCpu = cpu;
        m_syncWall = wall;
    }

    TVXBenchScene *m_scene;
    const qint64 m_settleNs;
    const int m_frames;
    QElapsedTimer m_wall;
    qint64 m_changedAt = 0;
    qint64 m_syncCpu = 0;
    qint64 m_syncWall = 0;
    qint64 m_previousSwap = 0;
    bool m_itemMeasured = false;
    bool m_previousWith = false;
    FrameTotals m_totals[2];
    std::atomic<bool> m_done{false};
};

void renderFrames(benchmark::State &state, RenderTimer::TimerType type)
{
    const bool quick = tvxBenchQuick();
    const int switchMs = quick ? 100 : 3000;
    const int settleMs = quick ? 20 : 1000;
    const int frames = quick ? 5 : 400; // of each kind
    for (auto _ : state) {
        TVXBenchScene scene;
        if (!scene.isValid()) {
            state.SkipWithError("the demo scene did not load");
            return;
        }
        QQuickItem *content = scene.window()->contentItem();
        std::unique_ptr<TVXRenderingTimes> item(new TVXRenderingTimes);
        item->setTimerType(type);
        item->setParentItem(content);
        FrameProbe probe(&scene, item.get(), settleMs, frames);
        QTimer switcher;
        QObject::connect(&switcher, &QTimer::timeout, item.get(), [&] {
            item->setParentItem(item->parentItem() ? nullptr : content);
        });
        switcher.start(switchMs);

        const bool finished = scene.run([&] { return probe.done(); }, 600000);
        switcher.stop();
        // No frame may be rendering while the item goes.
        scene.window()->hide();
        item.reset();
        if (!finished) {
            state.SkipWithError("the window stopped producing frames");
            return;
        }
        const FrameTotals &with = probe.with();
        const FrameTotals &without = probe.without();
        state.SetIterationTime(with.cpuPerFrameNs() / 1e9);
        state.counters["cpu_us_with"] = with.cpuPerFrameNs() / 1e3;
        state.counters["cpu_us_without"] = without.cpuPerFrameNs() / 1e3;
        state.counters["cpu_ratio"] = with.cpuPerFrameNs() / without.cpuPerFrameNs();
        state.counters["wall_ratio"] = with.wallPerFrameNs() / without.wallPerFrameNs();
        state.counters["fps_with"] = with.framesPerSecond();
        state.counters["fps_ratio"] = with.framesPerSecond() / without.framesPerSecond();
    }
}

} // namespace

void tvxRegisterBenchmarks()
{
    benchmark::AddCustomContext("scene", TVXBenchScene::sceneFile().toStdString());
    std::string variant = tvxRenderLoop().toStdString();
    if (!qEnvironmentVariableIsEmpty("TVX_BENCH_VARIANT"))
        variant += "-" + qEnvironmentVariable("TVX_BENCH_VARIANT").toStdString();
    // Automatic is what an overlay uses; Trivial is what it falls back to without timer
    // queries. A method outside the enumeration makes no OpenGL call at all (start() does
    // nothing, stop() returns 0): what is left is the item's own handlers and signals.
    const auto noTimer = RenderTimer::TimerType(-1);
    for (const auto type : {RenderTimer::Automatic, RenderTimer::Trivial, noTimer}) {
        const std::string timer = type == noTimer ? "none" : tvxTimerTypeName(type);
        benchmark::RegisterBenchmark(("RenderingTimes/" + variant + "/timer:" + timer).c_str(), renderFrames, type)
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
}
