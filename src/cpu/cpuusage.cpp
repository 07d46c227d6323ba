#include "cpu/cpuusage.h"
#include "cpu/cpuusage_p.h"

#include "graph/graphmodel.h"
#include "graph/saturate_p.h"

#include <QtQuick/QQuickWindow>

#include <unistd.h>

#include <climits>

#include <utility>

namespace {

long sysconfOnlineProcessors()
{
    return sysconf(_SC_NPROCESSORS_ONLN);
}

constexpr clock_t timesFailed = clock_t(-1);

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

    connect(&m_timer, &QTimer::timeout, this, &TVXCpuUsage::appendCpuTime);
    m_timer.setSingleShot(false);
    m_timer.setInterval(m_samplingInterval);
    m_timer.start();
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
        disconnect(m_window, &QQuickWindow::beforeSynchronizing, this, &TVXCpuUsage::onFrameRendered);
    if (window)
        connect(window, &QQuickWindow::beforeSynchronizing, this, &TVXCpuUsage::onFrameRendered);
    m_window = window;
}

void TVXCpuUsage::onFrameRendered()
{
    if (!m_timer.isActive()) {
        m_timer.start();
    } else {
        m_remainingTimeAtFrame = m_timer.remainingTime();
        m_frameSinceTimeout = true;
    }
}

void TVXCpuUsage::appendCpuTime()
{
    // Idle rule: the latest frame came early in an interval, or the window rendered
    // nothing for a whole interval, so it has gone quiet.
    const bool frameSinceTimeout = std::exchange(m_frameSinceTimeout, false);
    if (TVXCpuUsageSystem::isIdle(m_remainingTimeAtFrame, m_timer.interval())
            || (m_window && !frameSinceTimeout)) {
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
    m_previousClock = clock;
    m_previousTimes = now;

    // No tick has passed: nothing could be measured, so nothing was used.
    const float usage = elapsedTicks > 0 ? float(cpuTicks) / float(elapsedTicks) : 0.0f;
    const int value = tvxSaturatedInt(double(usage * m_cpuUsageFactor));
    const int width = tvxSaturatedInt(double(m_graphModel->samples()) / double(m_period) * double(m_samplingInterval));
    m_graphModel->appendValue(width, value);
}
