#ifndef PERFOVERLAY_RUNMONITOR_H
#define PERFOVERLAY_RUNMONITOR_H

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <vector>

class QQuickWindow;

// Records what a run measures: every frame's render time as the overlay's RenderingTimes
// announces it, with the method that measured it, when each frame was swapped, its CPU
// samples, and what the window's OpenGL context and render loop are.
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

    struct CpuSample
    {
        int frameCount;     // frames received before this sample
        int percent;
    };

    struct GlInfo
    {
        bool known = false;
        QString renderer;
        QString version;
        bool arbTimerQuery = false;
        bool extTimerQuery = false;
    };

    enum class RenderThread { Unknown, GuiThread, OwnThread };

    // `frameLimit` frames (0: no limit) end the run.
    explicit RunMonitor(int frameLimit, QObject *parent = nullptr);
    ~RunMonitor() override;

    // Follows `window` for its context and render thread; call before it is shown.
    void watchWindow(QQuickWindow *window);
    // Follows the overlay's measuring items, found through their QML properties.
    bool watchOverlay(QObject *overlay, QString *error);
    // Starts the clock of the frames' elapsed times.
    void start();
    // Stops recording; what arrives later is ignored.
    void stop();
    // Takes the swaps the rendering thread has recorded so far; stop() does it too.
    void collectSwaps();

    const std::vector<Frame> &frames() const { return m_frames; }
    // Nanoseconds since start() at each swap, in order: the n-th is the n-th frame's.
    const std::vector<qint64> &swapTimes() const { return m_swapTimes; }
    // Nanoseconds from the previous frame's swap to frame `index`'s (from 0); -1 when unknown.
    qint64 frameInterval(size_t index) const;
    const std::vector<CpuSample> &cpuSamples() const { return m_cpuSamples; }
    // The processors that the CPU samples' 100 % stands for.
    int processorCount() const { return m_processorCount; }
    // The number of frames(), readable from any thread.
    int frameCount() const { return m_frameCount.load(std::memory_order_relaxed); }
    double elapsedMs() const;
    GlInfo glInfo() const;
    RenderThread renderThread() const { return RenderThread(m_renderThread.load(std::memory_order_acquire)); }

Q_SIGNALS:
    // The frame limit has been reached.
    void frameLimitReached();

private Q_SLOTS:
    void onFrameRendered(qint64 renderTime);
    void onCpuValueChanged();
    void onActiveTimerTypeChanged();

private:
    Q_DISABLE_COPY(RunMonitor)

    // Called on the thread that renders, with the window's context current.
    void readContext();
    // Called on the thread that renders, after each swap.
    void recordSwap();

    int m_frameLimit;
    bool m_recording = false;
    QElapsedTimer m_clock;
    std::vector<Frame> m_frames;
    std::vector<CpuSample> m_cpuSamples;
    QObject *m_cpuModel = nullptr;
    int m_processorCount = 1;
    QObject *m_renderingTimes = nullptr;
    int m_activeTimerType = 0;
    // Swap times cross from the rendering thread through a ring that it alone writes; the GUI
    // thread empties it into m_swapTimes on every frame, long before it could fill.
    static constexpr size_t swapRingSize = 4096;
    std::unique_ptr<qint64[]> m_swapRing;
    std::atomic<quint64> m_swapsWritten{0};
    quint64 m_swapsRead = 0;
    std::vector<qint64> m_swapTimes;
    std::atomic<int> m_frameCount{0};
    std::atomic<int> m_renderThread{int(RenderThread::Unknown)};
    mutable QMutex m_glInfoMutex;
    GlInfo m_glInfo;
};

#endif
