#include "timing/renderingtimes.h"
#include "timing/renderingtimes_p.h"

#include "graph/graphmodel.h"
#include "graph/saturate_p.h"
#include "timing/rendertimer_p.h"

#include <QtCore/QRunnable>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

// The measuring half for one window. Its handlers run on the thread that renders that window,
// connected to it alone, so a frame of another window never reaches it. The item and the GUI
// thread reach it only through the lock, which the rendering thread holds for a few loads or
// one emission, never across OpenGL work: the GUI thread never waits for a frame. Recursive:
// with a non-threaded loop the emission of frameRendered may end in the item's destruction.
// A standard mutex, because ThreadSanitizer sees through it and not through Qt's own.
class TVXRenderingTimes::WindowTimer
{
public:
    explicit WindowTimer(TVXRenderingTimes *item)
        : m_item(item)
        , m_timer(nullptr)
    {
    }

    void sceneGraphInitialized();
    void sceneGraphInvalidated() { release(); }
    void beforeRendering();
    void afterRendering();
    void frameSwapped() {}

    // On the GUI thread: the item no longer follows this window; nothing reaches it from here on.
    void detach()
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        m_item = nullptr;
    }

    // With the window's context current: ends a measurement left open (its frame's end was
    // disconnected) and deletes the queries made in that context.
    void release();

    RenderTimer *timer() { return &m_timer; }

    // A timer whose window went with its release still pending (a non-threaded loop destroys a
    // window's scene graph before its items, and keeps the context while other windows live):
    // kept, on the thread that renders, for the next frame there in the context it was set up in.
    static void adoptIfStranded(const std::shared_ptr<WindowTimer> &timer);
    static void releaseAdopted();

private:
    void setUp(RenderTimer::TimerType type);
    void noteTimerInForce();

    std::recursive_mutex m_mutex;
    TVXRenderingTimes *m_item; // under the lock; null once detached
    std::atomic<QThread *> m_setUpOn{nullptr}; // the thread that set the timer up, if any

    static thread_local std::vector<std::shared_ptr<WindowTimer>> s_adopted;

    // The rendering thread's own.
    RenderTimer m_timer;
    bool m_setUp = false;
    QPointer<QOpenGLContext> m_context; // where the timer was set up, and its queries made
    bool m_frameOpen = false;
    // The method and renderer in force, and whether the item's thread has yet to hear of them.
    RenderTimer::TimerType m_typeInForce = RenderTimer::Automatic;
    QString m_rendererInForce;
    bool m_inForceUnsent = false;
};

void TVXRenderingTimes::WindowTimer::setUp(RenderTimer::TimerType type)
{
    QOpenGLContext *current = QOpenGLContext::currentContext();
    // Queries made in another context went with it, or are not this context's to delete.
    if (m_setUp && m_context == current)
        m_timer.teardown();
    m_timer.setup(type);
    m_setUp = true;
    m_context = current;
    m_setUpOn.store(QThread::currentThread(), std::memory_order_release);
    noteTimerInForce();
}

thread_local std::vector<std::shared_ptr<TVXRenderingTimes::WindowTimer>> TVXRenderingTimes::WindowTimer::s_adopted;

void TVXRenderingTimes::WindowTimer::adoptIfStranded(const std::shared_ptr<WindowTimer> &timer)
{
    // Only the thread that set it up reads what it keeps; a threaded loop's context went with
    // its window anyway.
    if (timer->m_setUpOn.load(std::memory_order_acquire) != QThread::currentThread())
        return;
    if (timer->m_setUp && timer->m_context)
        s_adopted.push_back(timer);
}

void TVXRenderingTimes::WindowTimer::releaseAdopted()
{
    QOpenGLContext *current = QOpenGLContext::currentContext();
    s_adopted.erase(std::remove_if(s_adopted.begin(), s_adopted.end(), [current](const std::shared_ptr<WindowTimer> &timer) {
        if (timer->m_context && timer->m_context != current)
            return false; // set up in a context still alive, not current here
        timer->release();
        return true;
    }), s_adopted.end());
}

void TVXRenderingTimes::WindowTimer::release()
{
    m_frameOpen = false;
    // teardown() also ends an elapsed-time query that still runs.
    if (m_setUp && m_context && m_context == QOpenGLContext::currentContext())
        m_timer.teardown();
    m_setUp = false;
    m_context = nullptr;
}

void TVXRenderingTimes::WindowTimer::sceneGraphInitialized()
{
    RenderTimer::TimerType type;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        if (!m_item)
            return;
        type = RenderTimer::TimerType(m_item->m_timerType.load(std::memory_order_acquire));
    }
    setUp(type);
}

void TVXRenderingTimes::WindowTimer::beforeRendering()
{
    if (!s_adopted.empty())
        releaseAdopted();
    bool needsSetup;
    RenderTimer::TimerType type;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        if (!m_item)
            return;
        // Plain load first: the common frame writes no shared memory.
        needsSetup = m_item->m_timerNeedsSetup.load(std::memory_order_relaxed)
                && m_item->m_timerNeedsSetup.exchange(false, std::memory_order_acquire);
        type = RenderTimer::TimerType(m_item->m_timerType.load(std::memory_order_relaxed));
    }
    if (needsSetup || !m_setUp || m_context != QOpenGLContext::currentContext())
        setUp(type);
    m_timer.start();
    m_frameOpen = true;
}

void TVXRenderingTimes::WindowTimer::afterRendering()
{
    // A frame already under way when the item joined the window was not started here.
    if (!m_frameOpen)
        return;
    m_frameOpen = false;
    const qint64 renderTime = m_timer.stop();
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    TVXRenderingTimes *item = m_item;
    if (!item)
        return;
    if (m_inForceUnsent) {
        // Queued ahead of the measurement, so the item's thread learns the method first. By
        // name: Qt then copies the arguments itself, where ThreadSanitizer sees the hand-over
        // no more than it sees the frame's own.
        m_inForceUnsent = false;
        QMetaObject::invokeMethod(item, "setMeasuredBy", Qt::AutoConnection, Q_ARG(int, m_typeInForce),
                                  Q_ARG(QString, m_rendererInForce));
    }
    Q_EMIT item->frameRendered(renderTime);
}

void TVXRenderingTimes::WindowTimer::noteTimerInForce()
{
    const RenderTimer::TimerType type = RenderTimerPrivate::get(&m_timer)->type;
    QString renderer;
    if (QOpenGLContext *context = QOpenGLContext::currentContext())
        renderer = QString::fromLatin1(reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER)));
    if (type == m_typeInForce && renderer == m_rendererInForce)
        return;
    m_typeInForce = type;
    m_rendererInForce = renderer;
    m_inForceUnsent = true;
}

namespace {

// Qt hands its copy of a connection's functor, and a scheduled job, to the rendering thread
// where ThreadSanitizer cannot see the hand-over. So the timer's address travels in an atomic,
// stored with release whenever the object is made and loaded with acquire before each call.
template<typename Timer>
class SharedTimer
{
public:
    explicit SharedTimer(std::shared_ptr<Timer> timer)
        : m_owner(std::move(timer))
    {
        m_timer.store(m_owner.get(), std::memory_order_release);
    }

    SharedTimer(const SharedTimer &other)
        : m_owner(other.m_owner)
    {
        m_timer.store(m_owner.get(), std::memory_order_release);
    }

    SharedTimer &operator=(const SharedTimer &) = delete;

    Timer *get() const { return m_timer.load(std::memory_order_acquire); }
    const std::shared_ptr<Timer> &shared() const { return m_owner; }

private:
    std::shared_ptr<Timer> m_owner;
    std::atomic<Timer *> m_timer;
};

} // namespace

// What each window connection calls: one handler of the window's own timer.
class TVXRenderingTimes::WindowHandler
{
public:
    using Handler = void (WindowTimer::*)();

    WindowHandler(std::shared_ptr<WindowTimer> timer, Handler handler)
        : m_timer(std::move(timer))
        , m_handler(handler)
    {
    }

    void operator()() const { (m_timer.get()->*m_handler)(); }

private:
    SharedTimer<WindowTimer> m_timer; // kept as long as the connection
    Handler m_handler;
};

// Releases a timer on the thread that renders the window it leaves, with that window's context
// current: after the frame under way, or when the window's scene graph goes, which runs the
// jobs still pending first.
class TVXRenderingTimes::ReleaseJob : public QRunnable
{
public:
    explicit ReleaseJob(std::shared_ptr<WindowTimer> timer)
        : m_timer(std::move(timer))
    {
    }

    // Dropped unrun by a window already destroying itself.
    ~ReleaseJob() override
    {
        if (!m_ran)
            WindowTimer::adoptIfStranded(m_timer.shared());
    }

    void run() override
    {
        m_timer.get()->release();
        m_ran = true;
    }

private:
    SharedTimer<WindowTimer> m_timer;
    bool m_ran = false;
};

TVXRenderingTimes::TVXRenderingTimes(QQuickItem *parent)
    : QQuickItem(parent)
    , m_graphModel(new TVXGraphModel(this))
{
    connect(m_graphModel, &TVXGraphModel::samplesChanged, this, &TVXRenderingTimes::samplesChanged);
    connect(this, &TVXRenderingTimes::frameRendered, this, &TVXRenderingTimes::onFrameRendered);
}

// No OpenGL call and no wait: the window's own thread releases the timer later.
TVXRenderingTimes::~TVXRenderingTimes()
{
    leaveWindow();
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
    // A window that went without telling the item still leaves its timer to release.
    if (window == m_window.data() && (window || !m_windowTimer))
        return;
    leaveWindow();
    m_window = window;
    if (!window)
        return;
    // A timer of its own for each window joined: what was set up in another window, or in this
    // one before the item left it, is released there.
    m_windowTimer = std::make_shared<WindowTimer>(this);
    const auto forward = [this](WindowHandler::Handler handler) { return WindowHandler(m_windowTimer, handler); };
    m_windowConnections[0] = connect(window, &QQuickWindow::sceneGraphInitialized, window, forward(&WindowTimer::sceneGraphInitialized), Qt::DirectConnection);
    m_windowConnections[1] = connect(window, &QQuickWindow::sceneGraphInvalidated, window, forward(&WindowTimer::sceneGraphInvalidated), Qt::DirectConnection);
    m_windowConnections[2] = connect(window, &QQuickWindow::beforeRendering, window, forward(&WindowTimer::beforeRendering), Qt::DirectConnection);
    m_windowConnections[3] = connect(window, &QQuickWindow::afterRendering, window, forward(&WindowTimer::afterRendering), Qt::DirectConnection);
    m_windowConnections[4] = connect(window, &QQuickWindow::frameSwapped, window, forward(&WindowTimer::frameSwapped), Qt::DirectConnection);
}

void TVXRenderingTimes::leaveWindow()
{
    if (!m_windowTimer)
        return;
    // Detached first: a call of the old window already past Qt's check of its connection
    // finds nothing to act for.
    m_windowTimer->detach();
    for (QMetaObject::Connection &connection : m_windowConnections)
        disconnect(std::exchange(connection, QMetaObject::Connection()));
    // A window that has begun its destruction drops the job: its scene graph, and the
    // context with the queries, went before.
    if (m_window)
        m_window->scheduleRenderJob(new ReleaseJob(std::move(m_windowTimer)), QQuickWindow::AfterRenderingStage);
    m_windowTimer.reset();
}

// The slots of the window's signals: the window's own timer acts for the item.
void TVXRenderingTimes::onSceneGraphInitialized()
{
    if (m_windowTimer)
        m_windowTimer->sceneGraphInitialized();
}

void TVXRenderingTimes::onSceneGraphInvalidated()
{
    if (m_windowTimer)
        m_windowTimer->sceneGraphInvalidated();
}

void TVXRenderingTimes::onBeforeRendering()
{
    if (m_windowTimer)
        m_windowTimer->beforeRendering();
}

void TVXRenderingTimes::onAfterRendering()
{
    if (m_windowTimer)
        m_windowTimer->afterRendering();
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
    return item->m_windowTimer ? item->m_windowTimer->timer() : nullptr;
}
