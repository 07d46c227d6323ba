#ifndef PERFOVERLAY_RUNMONITOR_H
#define PERFOVERLAY_RUNMONITOR_H

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <vector>

class QQuickWindow;

// Records what a run measures: every frame's render time as the overlay's RenderingTimes
// announces it, its CPU samples, and what the window's OpenGL context and render loop are.
class RunMonitor : public QObject
{
    Q_OBJECT

public:
    struct Frame
    {
        int number;         // from 1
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

    // `frameLimit` frames (0: no limit) end the run; the vectors are sized for them.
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

    const std::vector<Frame> &frames() const { return m_frames; }
    const std::vector<CpuSample> &cpuSamples() const { return m_cpuSamples; }
    double elapsedMs() const;
    GlInfo glInfo() const;
    RenderThread renderThread() const { return RenderThread(m_renderThread.load(std::memory_order_acquire)); }

Q_SIGNALS:
    // The frame limit has been reached.
    void frameLimitReached();

private Q_SLOTS:
    void onFrameRendered(qint64 renderTime);
    void onCpuValueChanged();

private:
    Q_DISABLE_COPY(RunMonitor)

    // Called on the thread that renders, with the window's context current.
    void readContext();

    int m_frameLimit;
    bool m_recording = false;
    QElapsedTimer m_clock;
    std::vector<Frame> m_frames;
    std::vector<CpuSample> m_cpuSamples;
    QObject *m_cpuModel = nullptr;
    std::atomic<int> m_renderThread{int(RenderThread::Unknown)};
    mutable QMutex m_glInfoMutex;
    GlInfo m_glInfo;
};

#endif
