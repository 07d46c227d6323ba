/*
 * Gathers a run's measurements from the GUI thread and the thread that renders, which may be the
 * same one. The rendering side stamps swaps into a ring and describes the OpenGL context; render
 * times and CPU samples arrive through slots that append them to vectors. Each recorded frame also
 * drains the ring, so that frames and swap times line up by index. Window and overlay are
 * connected first, start() then opens recording, and stop() or the frame limit closes it.
 */
#include "runmonitor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQuick/QQuickWindow>

RunMonitor::RunMonitor(int frameLimit, QObject *parent)
    : QObject(parent)
    , m_frameLimit(frameLimit)
{
    // Storage grows with the frames measured, not with the limit asked for.
    m_frames.reserve(size_t(1) << 12);
    m_swapTimes.reserve(m_frames.capacity() + 16);
    m_swapRing.reset(new qint64[swapRingSize]);
    m_cpuSamples.reserve(1024);
}

RunMonitor::~RunMonitor() = default;

void RunMonitor::watchWindow(QQuickWindow *window)
{
    // Direct connections run these on the emitting thread: queued to the GUI thread, readContext()
    // could find no current context, and a swap would be stamped only when that thread got round
    // to it.
    connect(window, &QQuickWindow::sceneGraphInitialized, this, [this] { readContext(); }, Qt::DirectConnection);
    connect(window, &QQuickWindow::frameSwapped, this, [this] { recordSwap(); }, Qt::DirectConnection);
    // The thread that emits beforeRendering is the one that renders: the GUI thread under
    // the basic loop, the scene graph's own thread under the threaded loop.
    connect(window, &QQuickWindow::beforeRendering, this, [this] {
        if (m_renderThread.load(std::memory_order_relaxed) != int(RenderThread::Unknown))
            return;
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
    // A missing property reads as 0, which becomes one processor.
    m_processorCount = qMax(1, cpuUsage->property("processorCount").toInt());
    // By signature: the types live in the plugin, which this program does not link.
    m_renderingTimes = renderingTimes;
    // The signal tells of changes alone, so the type in force now is read once by hand.
    onActiveTimerTypeChanged();
    connect(renderingTimes, SIGNAL(activeTimerTypeChanged()), this, SLOT(onActiveTimerTypeChanged()));
    connect(renderingTimes, SIGNAL(frameRendered(qint64)), this, SLOT(onFrameRendered(qint64)));
    connect(m_cpuModel, SIGNAL(currentValueChanged()), this, SLOT(onCpuValueChanged()));
    return true;
}

void RunMonitor::start()
{
    m_clock.start();
    m_recording = true;
}

void RunMonitor::stop()
{
    m_recording = false;
    collectSwaps();
}

void RunMonitor::recordSwap()
{
    if (!m_clock.isValid())
        return;
    // This thread is the counter's only writer, so a relaxed load will do. The release store
    // follows the filled slot, so a reader that sees the new count also sees the time. Index 4096
    // lands in slot 0 again.
    const quint64 index = m_swapsWritten.load(std::memory_order_relaxed);
    m_swapRing[index % swapRingSize] = m_clock.nsecsElapsed();
    m_swapsWritten.store(index + 1, std::memory_order_release);
}

void RunMonitor::collectSwaps()
{
    const quint64 written = m_swapsWritten.load(std::memory_order_acquire);
    // Swaps beyond the frames recorded belong to frames nobody measured.
    const quint64 wanted = quint64(m_frames.size()) + 1;
    for (; m_swapsRead < written && m_swapTimes.size() < wanted; ++m_swapsRead)
        m_swapTimes.push_back(m_swapRing[m_swapsRead % swapRingSize]);
}

qint64 RunMonitor::frameInterval(size_t index) const
{
    // The first frame has no swap before it, and a later one's swap may not be collected yet.
    // Swaps at 5,000,000 and 21,000,000 ns give 16,000,000 for index 1.
    if (index == 0 || index >= m_swapTimes.size())
        return -1;
    return m_swapTimes[index] - m_swapTimes[index - 1];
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

void RunMonitor::onFrameRendered(qint64 renderTime)
{
    if (!m_recording)
        return;
    m_frames.push_back({int(m_frames.size()) + 1, m_activeTimerType, elapsedMs(), renderTime});
    m_frameCount.store(int(m_frames.size()), std::memory_order_relaxed);
    // Comes after the push, since collectSwaps() keeps at most one swap more than there are
    // frames.
    collectSwaps();
    // Recording ends before the signal goes out, so a limit of 300 leaves exactly 300 frames even
    // if another arrives before stop().
    if (m_frameLimit > 0 && int(m_frames.size()) == m_frameLimit) {
        m_recording = false;
        Q_EMIT frameLimitReached();
    }
}

void RunMonitor::onCpuValueChanged()
{
    if (!m_recording)
        return;
    m_cpuSamples.push_back({int(m_frames.size()), m_cpuModel->property("currentValue").toInt()});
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
    info.arbTimerQuery = context->hasExtension(QByteArrayLiteral("GL_ARB_timer_query"));
    info.extTimerQuery = context->hasExtension(QByteArrayLiteral("GL_EXT_timer_query"));
    // Locked for the assignment alone: glInfo() may be copying on another thread.
    QMutexLocker locker(&m_glInfoMutex);
    m_glInfo = info;
}
