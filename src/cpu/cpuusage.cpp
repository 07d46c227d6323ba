// The item, its graph model, its sampling timer and every field belong to the GUI thread: the
// window's beforeSynchronizing, which begins each frame, reaches onBeforeSynchronizing() there,
// queued by Qt when another thread renders.
#include "cpuusage.h"
#include "cpuusage_p.h"

#include "graphmodel.h"
#include "saturate_p.h"

#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>

#include <unistd.h>

#include <climits>
#include <cmath>

namespace {

long sysconfOnlineProcessors()
{
    return sysconf(_SC_NPROCESSORS_ONLN);
}

constexpr clock_t timesFailed = clock_t(-1);

// Milliseconds between two frames of the screen `window` is on; 60 Hz when it cannot tell.
double frameInterval(const QQuickWindow *window)
{
    const QScreen *screen = window->screen();
    const qreal rate = screen ? screen->refreshRate() : 0;
    return std::isfinite(rate) && rate >= 1 ? 1000.0 / rate : 1000.0 / 60.0;
}

} // namespace

long (*TVXCpuUsageSystem::onlineProcessors)() = sysconfOnlineProcessors;
clock_t (*TVXCpuUsageSystem::times)(struct tms *) = ::times;

TVXCpuUsage::TVXCpuUsage(QQuickItem *parent)
    : QQuickItem(parent)
    , m_graphModel(new TVXGraphModel(this))
{
    // A failing sysconf (-1) or a count of 0 would make every value negative or infinite.
    m_processorCount = int(qBound(1L, TVXCpuUsageSystem::onlineProcessors(), long(INT_MAX)));
    m_cpuUsageFactor = 100.0f / float(m_processorCount);
    m_previousClock = TVXCpuUsageSystem::times(&m_previousTimes);
    m_clock.start();

    connect(&m_timer, &QTimer::timeout, this, &TVXCpuUsage::appendCpuTime);
    m_timer.setSingleShot(false);
    m_timer.setInterval(m_samplingInterval);
    m_timer.start();
    // A parent already in a window announced it from the base constructor, before this
    // class's itemChange existed.
    connectToWindow(window());
}

TVXCpuUsage::~TVXCpuUsage() = default;

void TVXCpuUsage::setPeriod(int period)
{
    if (period == m_period || period <= 0)
        return;
    m_period = period;
    updateSamples();
    Q_EMIT periodChanged();
}

void TVXCpuUsage::setSamplingInterval(int samplingInterval)
{
    if (samplingInterval == m_samplingInterval || samplingInterval <= 0)
        return;
    m_samplingInterval = samplingInterval;
    updateSamples();
    m_timer.setInterval(m_samplingInterval);
    Q_EMIT samplingIntervalChanged();
}

void TVXCpuUsage::updateSamples()
{
    // Each property is judged on its own, so QML may assign them in any order; a period
    // shorter than one interval still keeps one sample.
    m_graphModel->setSamples(qMax(1, m_period / m_samplingInterval));
}

void TVXCpuUsage::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        connectToWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void TVXCpuUsage::connectToWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_window)
        disconnect(m_window, &QQuickWindow::beforeSynchronizing, this, &TVXCpuUsage::onBeforeSynchronizing);
    if (window)
        connect(window, &QQuickWindow::beforeSynchronizing, this, &TVXCpuUsage::onBeforeSynchronizing);
    m_window = window;
}

void TVXCpuUsage::onBeforeSynchronizing()
{
    const qint64 now = m_clock.elapsed();
    // A gap across a stop of the timer was idleness, not a frame's length.
    m_latestFrameGap = m_timer.isActive() && m_latestFrameAt >= 0 ? now - m_latestFrameAt : 0;
    m_latestFrameAt = now;
    if (!m_timer.isActive())
        m_timer.start();
}

void TVXCpuUsage::appendCpuTime()
{
    // A window that has rendered nothing for a while has gone quiet, a while being counted in
    // its own frames where they come slower than the screen's (a long frame is no quiet); the
    // next frame restarts the timer. Out of any window there is nothing to wait for.
    if (m_window
            && (m_latestFrameAt < 0
                || TVXCpuUsageSystem::isIdle(m_clock.elapsed() - m_latestFrameAt, m_timer.interval(),
                                             qMax(frameInterval(m_window), double(m_latestFrameGap))))) {
        m_timer.stop();
        return;
    }

    struct tms now;
    const clock_t clock = TVXCpuUsageSystem::times(&now);
    if (clock == timesFailed)
        return; // keep the old snapshot; the next sample covers this one's time too
    if (m_previousClock == timesFailed) {
        // No earlier reading to measure from: this one becomes the first.
        m_previousClock = clock;
        m_previousTimes = now;
        return;
    }

    // Modular arithmetic, as the tick counters wrap: never a signed overflow.
    const auto ticks = [](clock_t t) { return static_cast<unsigned long>(t); };
    const auto cpuTicks = clock_t(ticks(now.tms_utime) + ticks(now.tms_stime)
                                  - ticks(m_previousTimes.tms_utime) - ticks(m_previousTimes.tms_stime));
    const auto elapsedTicks = clock_t(ticks(clock) - ticks(m_previousClock));
    if (elapsedTicks == 0)
        return; // too soon to measure: the sample once a tick has passed covers this time too
    m_previousClock = clock;
    m_previousTimes = now;

    const float usage = elapsedTicks > 0 ? float(cpuTicks) / float(elapsedTicks) : 0.0f;
    const int value = tvxSaturatedInt(double(usage * m_cpuUsageFactor));
    const int width = tvxSaturatedInt(double(m_graphModel->samples()) / double(m_period) * double(m_samplingInterval));
    m_graphModel->appendValue(width, value);
}
