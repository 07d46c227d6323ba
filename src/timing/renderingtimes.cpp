#include "timing/renderingtimes.h"

#include "graph/graphmodel.h"
#include "graph/saturate_p.h"

#include <QtQuick/QQuickWindow>

#include <cmath>

TVXRenderingTimes::TVXRenderingTimes(QQuickItem *parent)
    : QQuickItem(parent)
    , m_graphModel(new TVXGraphModel(this))
    , m_renderTimer(nullptr)
{
    connect(m_graphModel, &TVXGraphModel::samplesChanged, this, &TVXRenderingTimes::samplesChanged);
    connect(this, &TVXRenderingTimes::frameRendered, this, &TVXRenderingTimes::onFrameRendered);
}

TVXRenderingTimes::~TVXRenderingTimes() = default;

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
    if (timerType == m_timerType.load(std::memory_order_relaxed))
        return;
    m_timerType.store(timerType, std::memory_order_relaxed);
    m_timerNeedsSetup.store(true, std::memory_order_release);
    Q_EMIT timerTypeChanged();
}

void TVXRenderingTimes::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        connectToWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void TVXRenderingTimes::connectToWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_window) {
        disconnect(m_window, &QQuickWindow::sceneGraphInitialized, this, &TVXRenderingTimes::onSceneGraphInitialized);
        disconnect(m_window, &QQuickWindow::sceneGraphInvalidated, this, &TVXRenderingTimes::onSceneGraphInvalidated);
        disconnect(m_window, &QQuickWindow::beforeRendering, this, &TVXRenderingTimes::onBeforeRendering);
        disconnect(m_window, &QQuickWindow::afterRendering, this, &TVXRenderingTimes::onAfterRendering);
        disconnect(m_window, &QQuickWindow::frameSwapped, this, &TVXRenderingTimes::onFrameSwapped);
    }
    m_window = window;
    if (window) {
        m_timerInOtherContext.store(true, std::memory_order_release);
        connect(window, &QQuickWindow::sceneGraphInitialized, this, &TVXRenderingTimes::onSceneGraphInitialized, Qt::DirectConnection);
        connect(window, &QQuickWindow::sceneGraphInvalidated, this, &TVXRenderingTimes::onSceneGraphInvalidated, Qt::DirectConnection);
        connect(window, &QQuickWindow::beforeRendering, this, &TVXRenderingTimes::onBeforeRendering, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterRendering, this, &TVXRenderingTimes::onAfterRendering, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, &TVXRenderingTimes::onFrameSwapped, Qt::DirectConnection);
    }
}

void TVXRenderingTimes::onSceneGraphInitialized()
{
    // The timer is now set up in this window's own context.
    m_timerInOtherContext.store(false, std::memory_order_relaxed);
    m_renderTimer.setup(RenderTimer::TimerType(m_timerType.load(std::memory_order_acquire)));
}

void TVXRenderingTimes::onSceneGraphInvalidated()
{
    m_renderTimer.teardown();
}

void TVXRenderingTimes::onBeforeRendering()
{
    // Plain loads first: the common frame changes nothing and writes no shared memory.
    const bool otherContext = m_timerInOtherContext.load(std::memory_order_relaxed)
            && m_timerInOtherContext.exchange(false, std::memory_order_acquire);
    const bool needsSetup = m_timerNeedsSetup.load(std::memory_order_relaxed)
            && m_timerNeedsSetup.exchange(false, std::memory_order_acquire);
    if (otherContext || needsSetup) {
        // Query names made in another context are not this context's to delete.
        if (!otherContext)
            m_renderTimer.teardown();
        m_renderTimer.setup(RenderTimer::TimerType(m_timerType.load(std::memory_order_relaxed)));
    }
    m_renderTimer.start();
}

void TVXRenderingTimes::onAfterRendering()
{
    Q_EMIT frameRendered(m_renderTimer.stop());
}

void TVXRenderingTimes::onFrameSwapped()
{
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
}

void TVXRenderingTimes::appendRenderTime(qint64 renderTime)
{
    // Saturating conversions: a hostile time must not overflow int.
    const int value = tvxSaturatedInt(std::ceil(double(renderTime) / 1000000.0));
    const int width = tvxSaturatedInt(double(samples()) / double(m_period) * double(value));
    m_graphModel->appendValue(width, value);
}
