#include "runmonitor.h"

#include "framestages.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <sys/times.h>
#include <unistd.h>

RunMonitor::RunMonitor(int frameLimit, QObject *parent)
    : QObject(parent)
    , m_frameLimit(frameLimit)
{
    m_frames.reset(new Frame[retainedFrames]);
    m_swapTimes.reset(new qint64[retainedFrames]);
    m_swapRing.reset(new qint64[swapRingSize]);
    // Minutes of samples at the overlay's usual rate; a longer run's grow by doubling, a sample
    // at a time, not with its frames.
    m_cpuSamples.reserve(1024);
}

RunMonitor::~RunMonitor() = default;

void RunMonitor::watchWindow(QQuickWindow *window, bool offscreen)
{
    const bool first = m_frameStages.empty();
    m_frameStages.push_back(std::make_unique<FrameStages>(window));
    connect(window, &QQuickWindow::sceneGraphInitialized, this, [this] { readContext(); }, Qt::DirectConnection);
    // Counted as FrameStages numbers its frames, before the swap is recorded.
    if (first)
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            m_windowSwaps.store(m_windowSwaps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }, Qt::DirectConnection);
    if (offscreen)
        connect(window, &QQuickWindow::afterRendering, this, [this] { recordSwap(true); }, Qt::DirectConnection);
    else
        connect(window, &QQuickWindow::frameSwapped, this, [this] { recordSwap(false); }, Qt::DirectConnection);
    // The thread that emits beforeRendering is the one that renders: the GUI thread under
    // the basic loop, the scene graph's own thread under the threaded loop. The context is read
    // there too, for a window whose scene graph was set up before it was watched or that, under
    // QQuickRenderControl, does not announce it.
    connect(window, &QQuickWindow::beforeRendering, this, [this] {
        if (m_renderThread.load(std::memory_order_relaxed) != int(RenderThread::Unknown))
            return;
        if (!glInfo().known)
            readContext();
        const bool guiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        m_renderThread.store(int(guiThread ? RenderThread::GuiThread : RenderThread::OwnThread), std::memory_order_release);
    }, Qt::DirectConnection);
}

bool RunMonitor::watchOverlay(QObject *overlay, QString *error)
{
    QObject *renderingTimes = overlay->property("renderingTimes").value<QObject *>();
    QObject *cpuUsage = overlay->property("cpuUsage").value<QObject *>();
    m_cpuModel = cpuUsage ? cpuUsage->property("graphModel").value<QObject *>() : nullptr;
    if (!renderingTimes || !m_cpuModel) {
        *error = QStringLiteral("the overlay has no measuring items");
        return false;
    }
    m_processorCount = qMax(1, cpuUsage->property("processorCount").toInt());
    const double budget = overlay->property("frameBudget").toDouble();
    if (budget > 0)
        m_budgetMs = budget;
    // By signature: the types live in the plugin, which this program does not link.
    m_renderingTimes = renderingTimes;
    onActiveTimerTypeChanged();
    connect(renderingTimes, SIGNAL(activeTimerTypeChanged()), this, SLOT(onActiveTimerTypeChanged()));
    connect(this, &RunMonitor::frameHandedOver, this, &RunMonitor::onFrameRendered, Qt::UniqueConnection);
    // The item says how late each time comes; a stand-in for it may not.
    if (renderingTimes->metaObject()->indexOfSignal("frameTimed(qint64,int)") >= 0)
        connect(renderingTimes, SIGNAL(frameTimed(qint64,int)), this, SLOT(onFrameMeasured(qint64,int)), Qt::DirectConnection);
    else
        connect(renderingTimes, SIGNAL(frameRendered(qint64)), this, SLOT(onFrameMeasured(qint64)), Qt::DirectConnection);
    connect(m_cpuModel, SIGNAL(currentValueChanged()), this, SLOT(onCpuValueChanged()));
    return true;
}

RunMonitor::Ticks RunMonitor::readTicks()
{
    struct tms now;
    const clock_t clock = ::times(&now);
    if (clock == clock_t(-1))
        return Ticks();
    return Ticks{qint64(now.tms_utime) + qint64(now.tms_stime), qint64(clock)};
}

void RunMonitor::start()
{
    m_startNs = FrameStages::now();
    m_clock.start();
    m_cpuLimits = CpuLimits::read();
    m_startTicks = readTicks();
    m_recording = true;
    m_deliveries.fetch_or(startedBit, std::memory_order_release);
}

void RunMonitor::stop()
{
    endRecording();
    collectSwaps();
}

void RunMonitor::endRecording()
{
    if (m_recording)
        m_stopTicks = readTicks();
    m_recording = false;
}

void RunMonitor::onFrameMeasured(qint64 renderTime)
{
    onFrameMeasured(renderTime, 0);
}

void RunMonitor::onFrameMeasured(qint64 renderTime, int framesLate)
{
    const bool started = m_deliveries.fetch_add(1, std::memory_order_acq_rel) & startedBit;
    if (started && !m_frameMeasured.load(std::memory_order_relaxed)) {
        m_framesLate.store(framesLate, std::memory_order_relaxed);
        m_frameMeasured.store(true, std::memory_order_relaxed);
    }
    Q_EMIT frameHandedOver(renderTime, started);
}

void RunMonitor::recordSwap(bool offscreen)
{
    const bool measured = m_frameMeasured.exchange(false, std::memory_order_relaxed);
    const qint64 now = FrameStages::now();
    const auto push = [this](qint64 ns) {
        const quint64 index = m_swapsWritten.load(std::memory_order_relaxed);
        m_swapRing[index % swapRingSize] = ns - m_startNs;
        m_swapsWritten.store(index + 1, std::memory_order_release);
    };
    if (m_firstStagesFrame.load(std::memory_order_relaxed) < 0) {
        // A frame in flight when measuring started, synchronised without the overlay, is not
        // the first measured. An offscreen window's frame is recorded at the end of its
        // rendering, before its measurement is announced and before any swap.
        const qint64 number = m_windowSwaps.load(std::memory_order_relaxed);
        if (offscreen) {
            if (!(m_deliveries.load(std::memory_order_acquire) & startedBit))
                return;
            m_firstStagesFrame.store(number + 1, std::memory_order_release);
        } else if (!measured) {
            m_earlySwaps[number % earlySwapCount] = {number, now};
            return;
        } else {
            // The first time handed over belongs to a frame framesLate frames back: the run
            // starts at that frame's swap, kept when it came.
            qint64 first = number - qBound(0, m_framesLate.load(std::memory_order_relaxed), earlySwapCount - 1);
            for (qint64 n = first; n < number; ++n) {
                if (m_earlySwaps[n % earlySwapCount].number != n)
                    first = n + 1;
            }
            for (qint64 n = first; n < number; ++n)
                push(m_earlySwaps[n % earlySwapCount].ns);
            m_firstStagesFrame.store(first, std::memory_order_release);
        }
    }
    push(now);
}

void RunMonitor::collectSwaps()
{
    const quint64 written = m_swapsWritten.load(std::memory_order_acquire);
    // Swaps beyond the frames recorded belong to frames nobody measured.
    const quint64 wanted = quint64(m_recorded) + 1;
    for (; m_swapsRead < written && m_swapCount < wanted; ++m_swapsRead, ++m_swapCount)
        m_swapTimes[m_swapCount % retainedFrames] = m_swapRing[m_swapsRead % swapRingSize];
    collectStages();
}

const FrameStages::Frame *RunMonitor::stagesOfFrame(size_t index) const
{
    const qint64 first = m_firstStagesFrame.load(std::memory_order_acquire);
    if (m_frameStages.empty() || first < 1 || index >= m_swapCount)
        return nullptr;
    return m_frameStages.front()->frame(first + qint64(index));
}

qint64 RunMonitor::stageNs(const FrameStages::Frame &frame, Stage stage)
{
    switch (stage) {
    case Stage::Gui:
        // A frame rendered without a pass of the GUI thread has no GUI work of its own.
        return frame.guiWork < 0 && frame.polish() < 0 ? -1 : frame.gui();
    case Stage::Polish:
        return frame.polish();
    case Stage::Animations:
        return frame.animations();
    case Stage::Blocked:
        return frame.blocked();
    case Stage::Sync:
        return frame.sync();
    case Stage::Render:
        return frame.render();
    case Stage::Swap:
        return frame.swap();
    case Stage::Wait:
        return frame.wait;
    case Stage::Gpu:
        break;
    }
    return -1;
}

void RunMonitor::collectStages()
{
    const size_t measured = std::min(size_t(m_recorded), m_swapCount);
    const size_t warmup = size_t(m_warmup);
    // What needs only the swap: the GPU's time.
    for (; m_framesCollected < measured; ++m_framesCollected) {
        const size_t index = m_framesCollected;
        if (index < warmup)
            continue;
        const Frame &made = frame(index);
        // Timer queries, ARB's or EXT's, measure on the GPU; the trivial method does not.
        if ((made.timerType == 2 || made.timerType == 3) && made.renderTime > 0)
            m_stageMs[int(Stage::Gpu)].add(double(made.renderTime) / 1e6);
    }
    if (m_frameStages.empty())
        return;
    FrameStages &stages = *m_frameStages.front();
    stages.collect();
    const qint64 first = m_firstStagesFrame.load(std::memory_order_acquire);
    if (first < 1)
        return;
    const qint64 budgetNs = qint64(m_budgetMs * 1e6);
    for (; m_stagesCollected < measured; ++m_stagesCollected) {
        const qint64 number = first + qint64(m_stagesCollected);
        if (number > stages.frameCount())
            break; // not handed over yet
        const FrameStages::Frame *frame = stages.frame(number);
        if (!frame || m_stagesCollected < warmup)
            continue;
        for (int stage = 0; stage < stageCount; ++stage) {
            const qint64 ns = stageNs(*frame, Stage(stage));
            if (ns >= 0)
                m_stageMs[stage].add(double(ns) / 1e6);
        }
        if (FrameStages::isLate(*frame, budgetNs)) {
            ++m_lateFrames.count;
            for (size_t i = 0; i < std::size(workStages); ++i)
                m_lateFrames.workNs[i] += qMax<qint64>(stageNs(*frame, workStages[i]), 0);
        }
    }
}

qint64 RunMonitor::frameInterval(size_t index) const
{
    // The swap before the oldest frame kept has been overwritten.
    if (index == 0 || index >= m_swapCount || index + retainedFrames <= m_swapCount)
        return -1;
    return m_swapTimes[index % retainedFrames] - m_swapTimes[(index - 1) % retainedFrames];
}

double RunMonitor::elapsedMs() const
{
    return m_clock.isValid() ? double(m_clock.nsecsElapsed()) / 1e6 : 0.0;
}

RunMonitor::GlInfo RunMonitor::glInfo() const
{
    QMutexLocker locker(&m_glInfoMutex);
    return m_glInfo;
}

void RunMonitor::onFrameRendered(qint64 renderTime, bool started)
{
    // A time handed over before start() may come after it, from the thread that renders.
    if (!m_recording || !started)
        return;
    m_frames[size_t(m_recorded) % retainedFrames] = {m_recorded + 1, m_activeTimerType, elapsedMs(), renderTime};
    ++m_recorded;
    m_frameCount.store(m_recorded, std::memory_order_relaxed);
    collectSwaps();
    if (m_recorded % batchFrames == 0)
        Q_EMIT framesRecorded();
    if (m_frameLimit > 0 && m_recorded == m_frameLimit) {
        endRecording();
        Q_EMIT frameLimitReached();
    }
}

qint64 RunMonitor::readResidentSet()
{
    // "<total pages> <resident pages> ..."
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0)
        return -1;
    text[size] = '\0';
    char *end = nullptr;
    std::strtoll(text, &end, 10);
    char *residentEnd = nullptr;
    const long long pages = std::strtoll(end, &residentEnd, 10);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (residentEnd == end || pages < 0 || pageSize <= 0)
        return -1;
    return qint64(pages) * pageSize;
}

void RunMonitor::onCpuValueChanged()
{
    if (!m_recording)
        return;
    const qint64 resident = m_readResidentSet ? m_readResidentSet() : -1;
    const double at = elapsedMs();
    const double last = m_recorded > 0 ? frame(size_t(m_recorded) - 1).elapsedMs : 0.0;
    m_cpuSamples.push_back({m_recorded, m_cpuModel->property("currentValue").toInt(), readTicks(), resident, last});
    // As the CPU usage's statistics: the samples after the warm-up.
    if (resident >= 0 && m_recorded >= m_warmup) {
        m_residentSet.bytes.add(double(resident));
        if (m_residentSet.first < 0) {
            m_residentSet.first = resident;
            m_residentSet.firstMs = at;
        }
        m_residentSet.last = resident;
        m_residentSet.lastMs = at;
    }
    Q_EMIT framesRecorded();
}

void RunMonitor::onActiveTimerTypeChanged()
{
    m_activeTimerType = m_renderingTimes->property("activeTimerType").toInt();
}

void RunMonitor::readContext()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLFunctions *gl = context->functions();
    const auto string = [gl](GLenum name) {
        return QString::fromLatin1(reinterpret_cast<const char *>(gl->glGetString(name)));
    };
    GlInfo info;
    info.known = true;
    info.renderer = string(GL_RENDERER);
    info.version = string(GL_VERSION);
    info.es = context->isOpenGLES();
    info.disjointTimerQuery = context->hasExtension(QByteArrayLiteral("GL_EXT_disjoint_timer_query"));
    info.arbTimerQuery = context->hasExtension(QByteArrayLiteral("GL_ARB_timer_query"));
    info.extTimerQuery = context->hasExtension(QByteArrayLiteral("GL_EXT_timer_query"));
    QMutexLocker locker(&m_glInfoMutex);
    m_glInfo = info;
}
