// What RenderingTimes adds to a real window: the demo scene rendered for a number of frames
// with and without the item, as render-thread CPU time per frame (from synchronisation to
// swap), wall time from synchronisation to swap, and frames per second. Run once per render
// loop (QSG_RENDER_LOOP).
#include "benchmain.h"
#include "benchscene.h"

#include "timing/renderingtimes.h"

#include <QtCore/QElapsedTimer>

#include <atomic>
#include <ctime>

namespace {

qint64 threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Samples the rendering thread's CPU clock at each frame's synchronisation and swap, after
// a warm-up, for a fixed number of frames.
class FrameProbe : public QObject
{
public:
    FrameProbe(TVXBenchScene *scene, int warmup, int frames)
        : m_scene(scene)
        , m_warmup(warmup)
        , m_frames(frames)
    {
        m_wall.start();
        QQuickWindow *window = scene->window();
        connect(window, &QQuickWindow::beforeSynchronizing, this, [this] {
            m_syncCpu = threadCpuNs();
            m_syncWall = m_wall.nsecsElapsed();
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, [this] { onSwapped(); }, Qt::DirectConnection);
    }

    bool done() const { return m_done.load(std::memory_order_acquire); }
    double cpuPerFrameNs() const { return double(m_cpuNs) / m_frames; }
    double wallPerFrameNs() const { return double(m_frameWallNs) / m_frames; }
    double framesPerSecond() const { return m_frames * 1e9 / double(m_wallEndNs - m_wallStartNs); }

private:
    void onSwapped()
    {
        const qint64 cpu = threadCpuNs();
        const qint64 wall = m_wall.nsecsElapsed();
        const int frame = ++m_swaps;
        if (frame == m_warmup)
            m_wallStartNs = wall;
        if (frame <= m_warmup || frame > m_warmup + m_frames)
            return;
        // A frame without synchronisation (a repaint) counts from the previous swap.
        m_cpuNs += cpu - m_syncCpu;
        m_frameWallNs += wall - m_syncWall;
        m_syncCpu = cpu;
        m_syncWall = wall;
        if (frame == m_warmup + m_frames) {
            m_wallEndNs = wall;
            m_done.store(true, std::memory_order_release);
            m_scene->wake();
        }
    }

    TVXBenchScene *m_scene;
    const int m_warmup;
    const int m_frames;
    QElapsedTimer m_wall;
    qint64 m_syncCpu = 0;
    qint64 m_syncWall = 0;
    int m_swaps = 0;
    qint64 m_cpuNs = 0;
    qint64 m_frameWallNs = 0;
    qint64 m_wallStartNs = 0;
    qint64 m_wallEndNs = 0;
    std::atomic<bool> m_done{false};
};

const char *typeName(RenderTimer::TimerType type)
{
    switch (type) {
    case RenderTimer::Trivial: return "Trivial";
    case RenderTimer::ARBTimerQuery: return "ARBTimerQuery";
    case RenderTimer::EXTTimerQuery: return "EXTTimerQuery";
    default: return "Automatic";
    }
}

void renderFrames(benchmark::State &state, bool withItem, RenderTimer::TimerType type)
{
    const int warmup = tvxBenchQuick() ? 5 : 60;
    const int frames = tvxBenchQuick() ? 10 : 600;
    for (auto _ : state) {
        TVXBenchScene scene;
        if (!scene.isValid()) {
            state.SkipWithError("the demo scene did not load");
            return;
        }
        std::unique_ptr<TVXRenderingTimes> item;
        if (withItem) {
            item.reset(new TVXRenderingTimes);
            item->setTimerType(type);
            item->setParentItem(scene.window()->contentItem());
        }
        FrameProbe probe(&scene, warmup, frames);
        const bool finished = scene.run([&] { return probe.done(); }, 120000);
        // No frame may be rendering while the item goes.
        scene.window()->hide();
        item.reset();
        if (!finished) {
            state.SkipWithError("the window stopped producing frames");
            return;
        }
        state.SetIterationTime(probe.cpuPerFrameNs() / 1e9);
        state.counters["fps"] = probe.framesPerSecond();
        state.counters["frame_wall_us"] = probe.wallPerFrameNs() / 1e3;
    }
    if (withItem)
        state.SetLabel("ratio<=1.03;frame_wall_us.ratio<=1.03;fps.ratio>=0.97");
}

} // namespace

void tvxRegisterBenchmarks()
{
    const std::string loop = "/" + tvxRenderLoop().toStdString();
    benchmark::RegisterBenchmark(("RenderingTimesFloor" + loop).c_str(), renderFrames, false, RenderTimer::Automatic)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
    // Automatic is what an overlay uses; Trivial is what it falls back to without timer queries.
    for (const auto type : {RenderTimer::Automatic, RenderTimer::Trivial}) {
        benchmark::RegisterBenchmark(("RenderingTimes" + loop + "/timer:" + typeName(type)).c_str(), renderFrames, true, type)
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
}
