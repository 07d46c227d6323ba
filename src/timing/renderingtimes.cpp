#include "timing/renderingtimes.h"

#include "graph/graphmodel.h"
#include "graph/saturate_p.h"
#include "timing/rendertimer_p.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQuick/QQuickWindow>

#include <cmath>
#include <utility>

// Qt hands its copy of this object to the rendering thread inside the connection, where
// ThreadSanitizer cannot see the hand-over. So the guard's address travels in an atomic,
// stored with release whenever the object is made and loaded with acquire before each call.
class TVXRenderingTimes::GuardedHandler
{
public:
    using Handler = void (TVXRenderingTimes::*)();
    // What the call does with the lock beyond the call itself.
    enum Frame { Within, Opens, Closes };

    GuardedHandler(std::shared_ptr<RenderGuard> owner, Handler handler, Frame frame)
        : m_owner(std::move(owner))
        , m_handler(handler)
        , m_frame(frame)
    {
        m_guard.store(m_owner.get(), std::memory_order_release);
    }

    GuardedHandler(const GuardedHandler &other)
        : m_owner(other.m_owner)
        , m_handler(other.m_handler)
        , m_frame(other.m_frame)
    {
        m_guard.store(m_owner.get(), std::memory_order_release);
    }

    GuardedHandler &operator=(const GuardedHandler &) = delete;

    void operator()() const
    {
        RenderGuard *guard = m_guard.load(std::memory_order_acquire);
        std::lock_guard<std::recursive_mutex> locker(guard->mutex);
        // Closed before the handler runs: a destruction that the handler's own signal brings
        // about on this thread must not wait for it.
        const bool closes = m_frame == Closes && std::exchange(guard->frameOpen, false);
        if (guard->item)
            (guard->item->*m_handler)();
        if (m_frame == Opens)
            guard->frameOpen = guard->item != nullptr;
        else if (closes)
            guard->frameClosed.notify_all();
    }

private:
    std::shared_ptr<RenderGuard> m_owner; // keeps the guard as long as the connection
    Handler m_handler;
    Frame m_frame;
    std::atomic<RenderGuard *> m_guard;
};

void TVXRenderingTimes::RenderGuard::waitForClosedFrame(std::unique_lock<std::recursive_mutex> &locker)
{
    // Bounded: should afterRendering never come, a query left open is better than a hang.
    frameClosed.wait_for(locker, std::chrono::seconds(1), [this] { return !frameOpen; });
}

TVXRenderingTimes::TVXRenderingTimes(QQuickItem *parent)
    : QQuickItem(parent)
    , m_graphModel(new TVXGraphModel(this))
    , m_renderTimer(nullptr)
    , m_renderGuard(std::make_shared<RenderGuard>())
{
    m_renderGuard->item = this;
    connect(m_graphModel, &TVXGraphModel::samplesChanged, this, &TVXRenderingTimes::samplesChanged);
    connect(this, &TVXRenderingTimes::frameRendered, this, &TVXRenderingTimes::onFrameRendered);
}

TVXRenderingTimes::~TVXRenderingTimes()
{
    {
        std::unique_lock<std::recursive_mutex> locker(m_renderGuard->mutex);
        m_renderGuard->waitForClosedFrame(locker);
        m_renderGuard->item = nullptr;
    }
    for (const QMetaObject::Connection &connection : m_windowConnections)
        disconnect(connection);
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
    {
        // The old window's frame under way ends first, and none begins before its connections go.
        std::unique_lock<std::recursive_mutex> locker(m_renderGuard->mutex);
        m_renderGuard->waitForClosedFrame(locker);
        for (const QMetaObject::Connection &connection : m_windowConnections)
            disconnect(connection);
    }
    m_window = window;
    if (window) {
        m_timerInOtherContext.store(true, std::memory_order_release);
        const auto forward = [this](GuardedHandler::Handler handler, GuardedHandler::Frame frame = GuardedHandler::Within) {
            return GuardedHandler(m_renderGuard, handler, frame);
        };
        m_windowConnections[0] = connect(window, &QQuickWindow::sceneGraphInitialized, window, forward(&TVXRenderingTimes::onSceneGraphInitialized), Qt::DirectConnection);
        m_windowConnections[1] = connect(window, &QQuickWindow::sceneGraphInvalidated, window, forward(&TVXRenderingTimes::onSceneGraphInvalidated), Qt::DirectConnection);
        m_windowConnections[2] = connect(window, &QQuickWindow::beforeRendering, window, forward(&TVXRenderingTimes::onBeforeRendering, GuardedHandler::Opens), Qt::DirectConnection);
        m_windowConnections[3] = connect(window, &QQuickWindow::afterRendering, window, forward(&TVXRenderingTimes::onAfterRendering, GuardedHandler::Closes), Qt::DirectConnection);
        m_windowConnections[4] = connect(window, &QQuickWindow::frameSwapped, window, forward(&TVXRenderingTimes::onFrameSwapped), Qt::DirectConnection);
    }
}

void TVXRenderingTimes::onSceneGraphInitialized()
{
    // The timer is now set up in this window's own context. Acquire: connectToWindow
    // published the item to this thread.
    m_timerInOtherContext.exchange(false, std::memory_order_acquire);
    m_renderTimer.setup(RenderTimer::TimerType(m_timerType.load(std::memory_order_acquire)));
    noteTimerInForce();
}

void TVXRenderingTimes::onSceneGraphInvalidated()
{
    // Before its first frame here the timer's queries still belong to another context.
    if (!m_timerInOtherContext.load(std::memory_order_acquire))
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
        noteTimerInForce();
    }
    m_renderTimer.start();
}

void TVXRenderingTimes::onAfterRendering()
{
    // A frame already under way when the item joined the window was not started here.
    if (m_timerInOtherContext.load(std::memory_order_acquire))
        return;
    const qint64 renderTime = m_renderTimer.stop();
    if (m_inForceUnsent) {
        // Queued ahead of the measurement, so the item's thread learns the method first.
        m_inForceUnsent = false;
        QMetaObject::invokeMethod(this, [this, type = m_typeInForce, renderer = m_rendererInForce] {
            setMeasuredBy(type, renderer);
        }, Qt::AutoConnection);
    }
    Q_EMIT frameRendered(renderTime);
}

void TVXRenderingTimes::noteTimerInForce()
{
    const RenderTimer::TimerType type = RenderTimerPrivate::get(&m_renderTimer)->type;
    QString renderer;
    if (QOpenGLContext *context = QOpenGLContext::currentContext())
        renderer = QString::fromLatin1(reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER)));
    if (type == m_typeInForce && renderer == m_rendererInForce)
        return;
    m_typeInForce = type;
    m_rendererInForce = renderer;
    m_inForceUnsent = true;
}

void TVXRenderingTimes::setMeasuredBy(RenderTimer::TimerType type, const QString &renderer)
{
    const bool typeChanged = type != m_activeTimerType;
    const bool rendererChanged = renderer != m_glRenderer;
    m_activeTimerType = type;
    m_glRenderer = renderer;
    if (typeChanged)
        Q_EMIT activeTimerTypeChanged();
    if (rendererChanged)
        Q_EMIT glRendererChanged();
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
