// Who owns what, and which thread touches which field:
// - The item, its graph model and every field here belong to the GUI thread: construction,
//   destruction, the properties, connectToWindow(), and onFrameRendered() with the graph's
//   appends run there.
// - What measures lives in the window's timing (windowtiming.cpp), shared by every item in
//   the window: the item only joins and leaves it, from the GUI thread. The window timing
//   reads m_timerType and m_trivialOnSoftwareRenderer at synchronisation, while the GUI
//   thread waits; the setters change them inside a HandOver.
// - frameRendered is emitted by the window timing on the thread that renders; Qt queues it,
//   and setMeasuredBy(), to the GUI thread.
#include "renderingtimes.h"
#include "renderingtimes_p.h"

#include "graphmodel.h"
#include "saturate_p.h"
#include "windowtiming_p.h"

#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <cmath>

TVXRenderingTimes::TVXRenderingTimes(QQuickItem *parent)
    : QQuickItem(parent)
    , m_graphModel(new TVXGraphModel(this))
{
    connect(m_graphModel, &TVXGraphModel::samplesChanged, this, &TVXRenderingTimes::samplesChanged);
    connect(this, &TVXRenderingTimes::frameRendered, this, &TVXRenderingTimes::onFrameRendered);
    // A parent already in a window announced it from the base constructor, before this
    // class's itemChange existed.
    connectToWindow(window());
}

// No OpenGL call and no wait for a frame: the window timing releases the timer there.
TVXRenderingTimes::~TVXRenderingTimes()
{
    leaveWindow(true);
    for (const std::shared_ptr<TVXTimingRegistration> &departed : m_departed)
        TVXWindowTiming::waitForDelivery(*departed);
}

int TVXRenderingTimes::samples() const
{
    return m_graphModel->samples();
}

void TVXRenderingTimes::setPeriod(int period)
{
    // The width of a bar divides by the period.
    if (period == m_period || period <= 0)
        return;
    m_period = period;
    Q_EMIT periodChanged();
}

void TVXRenderingTimes::setSamples(int samples)
{
    m_graphModel->setSamples(samples);
}

void TVXRenderingTimes::setTimerType(RenderTimer::TimerType timerType)
{
    if (timerType == m_timerType)
        return;
    {
        const TVXWindowTiming::HandOver handOver(m_timing);
        m_timerType = timerType;
    }
    Q_EMIT timerTypeChanged();
}

void TVXRenderingTimes::setTrivialOnSoftwareRenderer(bool trivial)
{
    if (trivial == m_trivialOnSoftwareRenderer)
        return;
    {
        const TVXWindowTiming::HandOver handOver(m_timing);
        m_trivialOnSoftwareRenderer = trivial;
    }
    Q_EMIT trivialOnSoftwareRendererChanged();
}

void TVXRenderingTimes::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        connectToWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void TVXRenderingTimes::connectToWindow(QQuickWindow *window)
{
    if (window == m_window.data() && (window || !m_registration))
        return;
    leaveWindow(false);
    m_window = window;
    if (!window)
        return;
    m_timing = TVXWindowTiming::of(window);
    m_registration = m_timing->join(this);
}

void TVXRenderingTimes::leaveWindow(bool destroyed)
{
    if (!m_registration)
        return;
    std::shared_ptr<TVXTimingRegistration> departed = m_timing->leave(std::exchange(m_registration, nullptr), destroyed);
    m_timing = nullptr;
    m_departed.erase(std::remove_if(m_departed.begin(), m_departed.end(),
                                    [](const std::shared_ptr<TVXTimingRegistration> &r) { return !TVXWindowTiming::delivering(*r); }),
                     m_departed.end());
    if (departed)
        m_departed.push_back(std::move(departed));
}

// Kept for the meta-object only: the window's signals reach the window timing, and these,
// invoked by name from whatever thread, must not run OpenGL code there.
void TVXRenderingTimes::onSceneGraphInitialized()
{
}

void TVXRenderingTimes::onSceneGraphInvalidated()
{
}

void TVXRenderingTimes::onBeforeRendering()
{
}

void TVXRenderingTimes::onAfterRendering()
{
}

void TVXRenderingTimes::onFrameSwapped()
{
}

void TVXRenderingTimes::setMeasuredBy(int measuredBy, const QString &renderer)
{
    const RenderTimer::TimerType type = RenderTimer::TimerType(measuredBy);
    const bool typeChanged = type != m_activeTimerType;
    const bool rendererChanged = renderer != m_glRenderer;
    m_activeTimerType = type;
    m_glRenderer = renderer;
    if (typeChanged)
        Q_EMIT activeTimerTypeChanged();
    if (rendererChanged)
        Q_EMIT glRendererChanged();
}

void TVXRenderingTimes::onFrameRendered(qint64 renderTime)
{
    if (m_holdNextFrame) {
        m_heldRenderTime = renderTime;
    } else {
        appendRenderTime(m_heldRenderTime);
        appendRenderTime(renderTime);
    }
    m_holdNextFrame = !m_holdNextFrame;
    Q_EMIT frameMeasured(renderTime);
}

void TVXRenderingTimes::appendRenderTime(qint64 renderTime)
{
    // Saturating conversions: a hostile time must not overflow int.
    const int value = tvxSaturatedInt(std::ceil(double(renderTime) / 1000000.0));
    const int width = tvxSaturatedInt(double(samples()) / double(m_period) * double(value));
    m_graphModel->appendValue(width, value);
}

RenderTimer *TVXRenderingTimesPrivate::renderTimer(TVXRenderingTimes *item)
{
    return item->m_registration ? &item->m_registration->timer : nullptr;
}
