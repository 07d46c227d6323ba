#ifndef PERFOVERLAY_RUNMONITOR_H
#define PERFOVERLAY_RUNMONITOR_H

#include "cpulimits.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>

#include "framestages.h"
#include "sampleaccumulator.h"

#include <atomic>
#include <iterator>
#include <memory>
#include <vector>

class QQuickWindow;

// Records what a run measures: each frame's render time as the overlay's RenderingTimes
// announces it, with the method that measured it, when each frame was swapped and its stages,
// its CPU samples with the resident set, and what the window's OpenGL context and render loop
// are. The frames are kept for a while only, in memory that does not grow with the run: whoever
// reports them takes them as framesRecorded() announces them.
class RunMonitor : public QObject
{
    Q_OBJECT

public:
    struct Frame
    {
        int number;         // from 1
        int timerType;      // the RenderingTimes.TimerType that measured it
        double elapsedMs;   // since start(), when the GUI thread received it
        qint64 renderTime;  // nanoseconds, as frameRendered gave it
    };

    // The process's CPU time (user and system) and the clock, in clock ticks, at one moment.
    struct Ticks
    {
        qint64 cpu = -1;
        qint64 clock = -1;  // -1: not read
    };

    struct CpuSample
    {
        int frameCount;     // frames received before this sample
        int percent;        // as the graph shows it: whole percent
        Ticks ticks;        // read as the sample arrived, for exact figures over many of them
        qint64 residentBytes = -1; // the process's resident set then; -1: not read
        double elapsedMs = 0;      // the last frame's before it, 0 when there was none
    };

    // What a frame's time went to, as the report names them (ReportFormat::Stage).
    enum class Stage { Gui, Polish, Animations, Blocked, Sync, Render, Gpu, Swap, Wait };
    static constexpr int stageCount = int(Stage::Wait) + 1;
    // The stages that a late frame's work is made of, and that its share is given for.
    static constexpr Stage workStages[] = {Stage::Gui, Stage::Sync, Stage::Render, Stage::Swap};

    // The process's resident set over the samples after the warm-up.
    struct ResidentSet
    {
        SampleAccumulator bytes;
        qint64 first = -1;
        qint64 last = -1;
        double firstMs = 0;
        double lastMs = 0;
    };

    // Frames after the warm-up whose work exceeded the budget (FrameStages::isLate).
    struct LateFrames
    {
        int count = 0;
        qint64 workNs[std::size(workStages)] = {}; // their time in each of workStages
    };

    struct GlInfo
    {
        bool known = false;
        QString renderer;
        QString version;
        bool es = false;                  // OpenGL ES, else desktop OpenGL
        bool arbTimerQuery = false;
        bool extTimerQuery = false;
        bool disjointTimerQuery = false;  // GL_EXT_disjoint_timer_query, on ES
    };

    enum class RenderThread { Unknown, GuiThread, OwnThread };

    // `frameLimit` frames (0: no limit) end the run.
    explicit RunMonitor(int frameLimit, QObject *parent = nullptr);
    ~RunMonitor() override;

    // Follows `window` for its context and render thread; call before it is shown. An
    // `offscreen` window (a QQuickWidget's, under QQuickRenderControl) swaps no buffers: its
    // frames end when their rendering does.
    void watchWindow(QQuickWindow *window, bool offscreen = false);
    // Follows the overlay's measuring items, found through their QML properties.
    bool watchOverlay(QObject *overlay, QString *error);
    // The first `frames` measured are left out of the statistics gathered as the run goes (the
    // stages, the late frames, the low frame rates, the resident set); set before start().
    void setWarmup(int frames) { m_warmup = qMax(0, frames); }
    int warmup() const { return m_warmup; }
    // How the resident set is read at each CPU sample: bytes, or -1 when it cannot be.
    using ResidentSetReader = qint64 (*)();
    void setResidentSetReader(ResidentSetReader reader) { m_readResidentSet = reader; }
    // The process's resident set from /proc/self/statm; -1 when it cannot be read.
    static qint64 readResidentSet();
    // Starts the clock of the frames' elapsed times.
    void start();
    // Stops recording; what arrives later is ignored.
    void stop();
    // Takes the swaps the rendering thread has recorded so far, and the stages of the frames
    // swapped; stop() does it too.
    void collectSwaps();

    // The frames kept: the last retainedFrames of them.
    static constexpr size_t retainedFrames = 4096;
    static constexpr int batchFrames = 256;
    // Frame `index` (from 0), one of the last retainedFrames.
    const Frame &frame(size_t index) const { return m_frames[index % retainedFrames]; }
    // The swaps taken so far: the n-th is the n-th frame's.
    size_t swapCount() const { return m_swapCount; }
    // Nanoseconds from the previous frame's swap to frame `index`'s (from 0), for a frame kept;
    // -1 when unknown.
    qint64 frameInterval(size_t index) const;
    const std::vector<CpuSample> &cpuSamples() const { return m_cpuSamples; }
    // The ticks when recording started and when it ended (unread until then).
    Ticks startTicks() const { return m_startTicks; }
    Ticks stopTicks() const { return m_stopTicks; }
    static Ticks readTicks();
    // The processors that the CPU samples' 100 % stands for.
    int processorCount() const { return m_processorCount; }
    // The processors the process may use, read at start().
    CpuLimits cpuLimits() const { return m_cpuLimits; }
    void setCpuLimits(const CpuLimits &limits) { m_cpuLimits = limits; }
    // The number of frames recorded, readable from any thread.
    int frameCount() const { return m_frameCount.load(std::memory_order_relaxed); }
    double elapsedMs() const;
    GlInfo glInfo() const;
    RenderThread renderThread() const { return RenderThread(m_renderThread.load(std::memory_order_acquire)); }
    // The stages of every frame of each watched window, in the order watched.
    const std::vector<std::unique_ptr<FrameStages>> &frameStages() const { return m_frameStages; }
    // The stages of frame `index` (from 0) of the first window watched, while FrameStages still
    // holds them (its last historySize frames); null before its swap, or for a window whose
    // swaps it does not see.
    const FrameStages::Frame *stagesOfFrame(size_t index) const;
    // A frame's stage in nanoseconds; -1 where it had none (Gpu is not a FrameStages stage).
    static qint64 stageNs(const FrameStages::Frame &frame, Stage stage);
    // Each stage's times in milliseconds over the frames after the warm-up, as far as collected.
    const SampleAccumulator &stageMs(Stage stage) const { return m_stageMs[int(stage)]; }
    const LateFrames &lateFrames() const { return m_lateFrames; }
    // The budget late frames are judged by: the overlay's frameBudget, in milliseconds.
    double frameBudgetMs() const { return m_budgetMs; }
    const ResidentSet &residentSet() const { return m_residentSet; }

Q_SIGNALS:
    // The frame limit has been reached.
    void frameLimitReached();
    // Frames have been recorded since the last time: every batchFrames frames and at each CPU
    // sample, so that they are taken long before they are dropped.
    void framesRecorded();
    // From the thread that renders to the monitor's: a measurement handed over, and whether
    // the run had started then. Qt copies the arguments across.
    void frameHandedOver(qint64 renderTime, bool started);

private Q_SLOTS:
    // On the thread that renders, as a frame's measurement is handed over, framesLate frames
    // after its frame (0 where the signal does not tell); passed on to the monitor's thread.
    void onFrameMeasured(qint64 renderTime);
    void onFrameMeasured(qint64 renderTime, int framesLate);
    // On the monitor's thread, for each measurement in the order handed over; `started`: it
    // was handed over after start(), and so belongs to the run.
    void onFrameRendered(qint64 renderTime, bool started);
    void onCpuValueChanged();
    void onActiveTimerTypeChanged();

private:
    Q_DISABLE_COPY(RunMonitor)

    // Called on the thread that renders, with the window's context current.
    void readContext();
    // Called on the thread that renders, after each swap.
    void recordSwap(bool offscreen);

    void endRecording();
    // Adds the frames whose swaps and stages have come to the statistics.
    void collectStages();

    int m_frameLimit;
    bool m_recording = false;
    QElapsedTimer m_clock;
    std::unique_ptr<Frame[]> m_frames;
    int m_recorded = 0;
    std::vector<CpuSample> m_cpuSamples;
    Ticks m_startTicks;
    Ticks m_stopTicks;
    QObject *m_cpuModel = nullptr;
    int m_processorCount = 1;
    CpuLimits m_cpuLimits;
    QObject *m_renderingTimes = nullptr;
    int m_activeTimerType = 0;
    // Swap times cross from the rendering thread through a ring that it alone writes; the GUI
    // thread takes them into m_swapTimes on every frame, long before it could fill.
    static constexpr size_t swapRingSize = 4096;
    std::unique_ptr<qint64[]> m_swapRing;
    std::atomic<quint64> m_swapsWritten{0};
    quint64 m_swapsRead = 0;
    // The swap times of the frames kept (and of the one before them).
    std::unique_ptr<qint64[]> m_swapTimes;
    size_t m_swapCount = 0;
    std::atomic<int> m_frameCount{0};
    std::atomic<int> m_renderThread{int(RenderThread::Unknown)};
    mutable QMutex m_glInfoMutex;
    GlInfo m_glInfo;
    std::vector<std::unique_ptr<FrameStages>> m_frameStages;
    // Swaps of the first window watched, counted from its watching (its FrameStages' frame
    // numbers), and the number of the first one recorded: both on the thread that renders.
    std::atomic<qint64> m_windowSwaps{0};
    std::atomic<qint64> m_firstStagesFrame{-1};
    // Whether a measurement was handed over in the frame being swapped, and how many frames
    // late: swaps are recorded from the first measured frame's. The swaps before it are kept
    // a few frames, on the thread that renders, for a first measurement that comes late.
    std::atomic<bool> m_frameMeasured{false};
    std::atomic<int> m_framesLate{0};
    // Measurements handed over on the thread that renders, with startedBit set by start():
    // each one knows whether the run had started, whichever thread records it and when. Swap
    // times are FrameStages::now() less m_startNs, written before the bit.
    static constexpr quint64 startedBit = quint64(1) << 62;
    std::atomic<quint64> m_deliveries{0};
    qint64 m_startNs = 0;
    struct EarlySwap
    {
        qint64 number = -1;
        qint64 ns = 0;
    };
    static constexpr int earlySwapCount = 8;
    EarlySwap m_earlySwaps[earlySwapCount];

    int m_warmup = 0;
    double m_budgetMs = 1000.0 / 60.0;
    ResidentSetReader m_readResidentSet = &RunMonitor::readResidentSet;
    // Frames taken into the statistics: their intervals and GPU times, and their stages.
    size_t m_framesCollected = 0;
    size_t m_stagesCollected = 0;
    SampleAccumulator m_stageMs[stageCount];
    LateFrames m_lateFrames;
    ResidentSet m_residentSet;
};

#endif
