// Who owns what, and which thread touches which field:
// - The window timing is a child of its window, made on the GUI thread by the first item to
//   join and deleted with the window, after the window has stopped rendering. Its handlers
//   run on the thread that renders the window, connected while any item is in it.
// - A registration is made and destroyed on the GUI thread, its RenderTimer with it. It is
//   shared by the GUI thread's list (m_registered: join, leave) and the rendering thread's
//   (m_measured, copied from it at synchronisation, while the GUI thread waits); at the
//   synchronisation after its item left, the rendering thread hands it back (m_returned)
//   rather than drop it. Its timer and the rest of its plain fields are the rendering
//   thread's; only `item` and `deliveringOn` are touched by both, as atomics.
// - Every access of either thread to what the other one wrote or reads goes through a
//   HandOver, which ThreadSanitizer sees, besides the ordering Qt gives, which it does not.
// - Timers are set up on the rendering thread at the first frame, and released there: at the
//   synchronisation after their item left, by the job scheduled when the last item leaves
//   (which the window also runs as its scene graph goes), and when the scene graph stops.
#include "windowtiming_p.h"

#include "renderingtimes.h"
#include "rendertimer_p.h"

#include <QtCore/QRunnable>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>

namespace {

// How many frames after `frame` the frame `now` is, as frameRendered tells it.
int lateness(quint64 now, quint64 frame)
{
    return now > frame ? int(std::min<quint64>(now - frame, std::numeric_limits<int>::max())) : 0;
}

} // namespace

// Releases, on the thread that renders, the timers of the items that have left.
class TVXWindowTiming::ReleaseJob : public QRunnable
{
public:
    explicit ReleaseJob(TVXWindowTiming *timing)
        : m_timing(timing)
    {
        ++liveReleaseJobs;
        // Qt hands the job over under a lock of its own: the job's field goes visibly too.
        s_made.fetch_add(1, std::memory_order_release);
    }
    // Run, or dropped by the window that never rendered it, before the window, and the
    // timing with it, goes.
    ~ReleaseJob() override
    {
        m_timing->m_releasePending.store(false);
        --liveReleaseJobs;
    }
    Q_DISABLE_COPY(ReleaseJob)

    void run() override
    {
        s_made.load(std::memory_order_acquire);
        m_timing->releaseDeparted();
    }

private:
    static inline std::atomic<unsigned> s_made{0};
    TVXWindowTiming *m_timing;
};

TVXWindowTiming::HandOver::HandOver(TVXWindowTiming *timing)
    : m_timing(timing)
{
    if (m_timing)
        m_timing->m_handOver.load(std::memory_order_acquire);
}

TVXWindowTiming::HandOver::~HandOver()
{
    // A read-modify-write: it releases without breaking the other thread's release sequence.
    if (m_timing)
        m_timing->m_handOver.fetch_add(1, std::memory_order_release);
}

TVXWindowTiming::TVXWindowTiming(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{
}

// Its members go here, on the GUI thread, after the rendering thread's last handler.
TVXWindowTiming::~TVXWindowTiming()
{
    const HandOver handOver(this);
}

TVXWindowTiming *TVXWindowTiming::of(QQuickWindow *window)
{
    if (auto *timing = window->findChild<TVXWindowTiming *>(QString(), Qt::FindDirectChildrenOnly))
        return timing;
    return new TVXWindowTiming(window);
}

TVXWindowTiming::Registration *TVXWindowTiming::join(TVXRenderingTimes *item)
{
    Registration *joined;
    {
        // Released before the handlers are connected: the first may run at once.
        const HandOver handOver(this);
        m_returned.clear();
        m_registered.push_back(std::make_shared<Registration>(item));
        joined = m_registered.back().get();
        m_changed = true;
    }
    if (m_registered.size() == 1)
        connectWindow();
    return joined;
}

std::shared_ptr<TVXWindowTiming::Registration> TVXWindowTiming::leave(Registration *registration, bool destroyed)
{
    std::shared_ptr<Registration> departed;
    ReleaseJob *job = nullptr;
    {
        const HandOver handOver(this);
        registration->item.store(nullptr);
        if (destroyed)
            waitForDelivery(*registration);
        const auto found = std::find_if(m_registered.begin(), m_registered.end(),
                                        [registration](const std::shared_ptr<Registration> &r) { return r.get() == registration; });
        departed = std::move(*found);
        m_registered.erase(found);
        m_changed = true;
        m_returned.clear();
        // One job at a time releases whatever has left by the time it runs.
        if (m_registered.empty() && !m_releasePending.exchange(true))
            job = new ReleaseJob(this);
    }
    if (m_registered.empty())
        disconnectWindow();
    if (job)
        m_window->scheduleRenderJob(job, QQuickWindow::AfterRenderingStage);
    // With `item` cleared first, a delivery not under way now can no longer reach the item.
    if (destroyed || !delivering(*departed))
        departed.reset();
    return departed;
}

bool TVXWindowTiming::delivering(const Registration &registration)
{
    const Qt::HANDLE on = registration.deliveringOn.load();
    return on && on != QThread::currentThreadId();
}

void TVXWindowTiming::waitForDelivery(Registration &registration)
{
    // The item is the sender of the frame being handed to it; it cannot go under it. Its
    // own thread, under a loop that renders there, is inside that emission itself.
    if (!delivering(registration))
        return;
    std::unique_lock<std::mutex> lock(registration.deliveryMutex);
    registration.deliveryDone.wait(lock, [&registration] { return !delivering(registration); });
}

void TVXWindowTiming::connectWindow()
{
    QQuickWindow *w = m_window;
    int i = 0;
    m_connections[i++] = connect(w, &QQuickWindow::sceneGraphInitialized, this, &TVXWindowTiming::sceneGraphInitialized, Qt::DirectConnection);
    m_connections[i++] = connect(w, &QQuickWindow::sceneGraphInvalidated, this, &TVXWindowTiming::release, Qt::DirectConnection);
    m_connections[i++] = connect(w, &QQuickWindow::beforeRendering, this, &TVXWindowTiming::beforeRendering, Qt::DirectConnection);
    m_connections[i++] = connect(w, &QQuickWindow::beforeRenderPassRecording, this, &TVXWindowTiming::beforeRenderPassRecording,
                                 Qt::DirectConnection);
    m_connections[i++] = connect(w, &QQuickWindow::afterRendering, this, &TVXWindowTiming::afterRendering, Qt::DirectConnection);
    m_connections[i++] = connect(w, &QQuickWindow::beforeSynchronizing, this, &TVXWindowTiming::beforeSynchronizing, Qt::DirectConnection);
    // The one signal of a basic loop's window that goes while others keep the context.
    m_connections[i++] = connect(w, &QQuickWindow::sceneGraphAboutToStop, this, &TVXWindowTiming::release, Qt::DirectConnection);
}

void TVXWindowTiming::disconnectWindow()
{
    for (QMetaObject::Connection &connection : m_connections)
        disconnect(std::exchange(connection, QMetaObject::Connection()));
}

void TVXWindowTiming::beforeSynchronizing()
{
    const HandOver handOver(this);
    if (m_changed) {
        m_changed = false;
        for (std::shared_ptr<Registration> &r : m_measured) {
            if (!r->item.load(std::memory_order_relaxed)) {
                handOverFrames(*r);
                tearDown(*r);
                m_returned.push_back(std::move(r));
            }
        }
        m_measured = m_registered;
    }
    for (const std::shared_ptr<Registration> &r : m_measured) {
        const TVXRenderingTimes *item = r->item.load(std::memory_order_relaxed);
        if (!item)
            continue;
        if (item->m_timerType != r->wanted || item->m_trivialOnSoftwareRenderer != r->trivialOnSoftwareRenderer) {
            r->wanted = item->m_timerType;
            r->trivialOnSoftwareRenderer = item->m_trivialOnSoftwareRenderer;
            r->needsSetup = true;
        }
    }
}

void TVXWindowTiming::sceneGraphInitialized()
{
    const HandOver handOver(this);
    for (const std::shared_ptr<Registration> &r : m_measured) {
        if (r->item.load(std::memory_order_relaxed))
            setUp(*r);
    }
}

void TVXWindowTiming::beforeRendering()
{
    const HandOver handOver(this);
    ++m_frame;
    std::fill(std::begin(m_measurers), std::end(m_measurers), nullptr);
    std::fill(std::begin(m_started), std::end(m_started), false);
    QOpenGLContext *current = QOpenGLContext::currentContext();
    for (const std::shared_ptr<Registration> &r : m_measured) {
        if (!r->item.load(std::memory_order_relaxed))
            continue;
        if (r->needsSetup || !r->setUp || r->context != current)
            setUp(*r);
        // Items with the same method share its measurement: one elapsed-time query per frame.
        const int type = RenderTimerPrivate::get(&r->timer)->type;
        const int index = type >= RenderTimer::Trivial && type <= RenderTimer::EXTTimerQuery ? type : 0;
        Registration *&measurer = m_measurers[index];
        if (!measurer) {
            measurer = r.get();
            // Issued before the window's clear, a query made llvmpipe allocate and fault in
            // megabytes every frame (docs/performance.md): there, where the queries time only
            // the queueing of commands anyway, they begin with the render pass, just after the
            // clear, once the window is known to announce it. Elsewhere they span the whole
            // rendering, layers included, as the CPU clock does.
            const bool queries = type == RenderTimer::ARBTimerQuery || type == RenderTimer::EXTTimerQuery;
            if (!queries || !r->softwareRenderer || !m_announcesRenderPass) {
                r->timer.start();
                m_started[index] = true;
            }
        }
        if (r->owedBy != measurer || r->owedTo != m_frame) {
            r->dropped += r->owedTo - r->owedFrom;
            r->owedBy = measurer;
            r->owedFrom = m_frame;
        }
        r->owedTo = m_frame + 1;
    }
}

void TVXWindowTiming::beforeRenderPassRecording()
{
    const HandOver handOver(this);
    m_announcesRenderPass = true;
    for (size_t i = 0; i < std::size(m_measurers); ++i) {
        if (m_measurers[i] && !m_started[i]) {
            m_measurers[i]->timer.start();
            m_started[i] = true;
        }
    }
}

void TVXWindowTiming::afterRendering()
{
    const HandOver handOver(this);
    // Every time known now, taken before any is handed over: a slot run from here (under a
    // loop that renders on the GUI thread) may make items join, leave or go, or even render
    // a frame.
    struct Taken
    {
        const Registration *by;
        quint64 frame;
        qint64 time;
    };
    Taken taken[2 * std::extent_v<decltype(m_measurers)> * RenderTimerPrivate::ringSize];
    size_t takenCount = 0;
    Registration *measurers[std::extent_v<decltype(m_measurers)>];
    for (size_t i = 0; i < std::size(m_measurers); ++i) {
        Registration *measurer = measurers[i] = std::exchange(m_measurers[i], nullptr);
        const bool started = std::exchange(m_started[i], false);
        if (!measurer || !measurer->setUp)
            continue;
        // The CPU clock's frame is known at once. A query's results cannot be there inside
        // its own frame, and asking for them there may make the driver flush mid-frame: the
        // frame just rendered is stopped after the earlier ones are taken.
        const int type = RenderTimerPrivate::get(&measurer->timer)->type;
        const bool queries = type == RenderTimer::ARBTimerQuery || type == RenderTimer::EXTTimerQuery;
        if (started && !queries)
            measurer->timer.stop(m_frame);
        Taken next{measurer, 0, 0};
        // The frames of the method set up before come first; the new method's wait for them.
        if (measurer->retiringSetUp) {
            while (takenCount < std::size(taken) && measurer->retiring.takeTime(&next.time, &next.frame))
                taken[takenCount++] = next;
            if (RenderTimerPrivate::get(&measurer->retiring)->count == 0) {
                measurer->retiring.teardown();
                measurer->retiringSetUp = false;
            }
        }
        if (!measurer->retiringSetUp) {
            while (takenCount < std::size(taken) && measurer->timer.takeTime(&next.time, &next.frame))
                taken[takenCount++] = next;
        }
        if (started && queries)
            measurer->timer.stop(m_frame);
    }
    // A former method of an item that measures for no one now: its frames are owed to no one.
    QOpenGLContext *current = QOpenGLContext::currentContext();
    for (const std::shared_ptr<Registration> &r : m_measured) {
        if (r->retiringSetUp && r->context == current && std::find(std::begin(measurers), std::end(measurers), r.get()) == std::end(measurers)) {
            r->retiring.teardown();
            r->retiringSetUp = false;
        }
    }
    // By index, with a reference held. Each item gets its frames in their order, one time
    // each: a frame whose time was lost (its timer torn down, its measurer gone) as failed.
    for (size_t i = 0; i < m_measured.size(); ++i) {
        const std::shared_ptr<Registration> r = m_measured[i];
        if (!r->item.load(std::memory_order_relaxed))
            continue;
        const quint64 frame = m_frame;
        // Frames owed by a former measurer, ended before the frames owed now began.
        for (quint64 n = std::exchange(r->dropped, 0); n > 0; --n)
            deliver(*r, -1, lateness(frame, r->owedFrom - n));
        for (size_t k = 0; k < takenCount; ++k) {
            const Taken &t = taken[k];
            if (t.by != r->owedBy || t.frame < r->owedFrom || t.frame >= r->owedTo)
                continue;
            while (r->owedFrom < t.frame)
                deliver(*r, -1, lateness(frame, r->owedFrom++));
            r->owedFrom = t.frame + 1;
            deliver(*r, t.time, lateness(frame, t.frame));
        }
    }
}

void TVXWindowTiming::deliver(Registration &registration, qint64 renderTime, int framesLate)
{
    registration.deliveringOn.store(QThread::currentThreadId());
    if (TVXRenderingTimes *item = registration.item.load()) {
        if (registration.inForceUnsent) {
            // Queued ahead of the measurement, so the item's thread learns the method first.
            registration.inForceUnsent = false;
            QMetaObject::invokeMethod(item, "setMeasuredBy", Qt::AutoConnection, Q_ARG(int, registration.typeInForce),
                                      Q_ARG(QString, registration.rendererInForce));
        }
        Q_EMIT item->frameRendered(renderTime);
        Q_EMIT item->frameTimed(renderTime, framesLate);
    }
    // Uncontended but for a destruction waiting on it, which may go on as soon as the lock
    // is free: nothing of the registration is touched after.
    const std::lock_guard<std::mutex> lock(registration.deliveryMutex);
    registration.deliveringOn.store(nullptr);
    registration.deliveryDone.notify_all();
}

void TVXWindowTiming::setUp(Registration &registration)
{
    QOpenGLContext *current = QOpenGLContext::currentContext();
    // Queries made in another context went with it, or are not this context's to delete. In
    // this context, frames still outstanding are read as their results come, before the new
    // method's: the old method retires, and one that retired before goes now.
    if (registration.setUp && registration.context == current) {
        if (registration.retiringSetUp)
            registration.retiring.teardown();
        registration.retiringSetUp = RenderTimerPrivate::get(&registration.timer)->count != 0;
        if (registration.retiringSetUp)
            RenderTimerPrivate::swap(&registration.timer, &registration.retiring);
        else
            registration.timer.teardown();
    } else {
        registration.retiringSetUp = false;
    }
    QString renderer;
    if (current)
        renderer = QString::fromLatin1(reinterpret_cast<const char *>(current->functions()->glGetString(GL_RENDERER)));
    // A query method asked for by name is set up only where the context has it: the timer
    // itself would take its entry points on trust. Automatic on a software rasterizer, where
    // the item wants the CPU clock there, is settled here, before any query object exists.
    RenderTimer::TimerType wanted = registration.wanted;
    if ((wanted == RenderTimer::ARBTimerQuery || wanted == RenderTimer::EXTTimerQuery) && !RenderTimer::isAvailable(wanted))
        wanted = RenderTimer::Trivial;
    else if (wanted == RenderTimer::Automatic && registration.trivialOnSoftwareRenderer
             && RenderTimer::isSoftwareRenderer(renderer))
        wanted = RenderTimer::Trivial;
    registration.timer.setup(wanted);
    registration.softwareRenderer = RenderTimer::isSoftwareRenderer(renderer);
    registration.setUp = true;
    registration.needsSetup = false;
    registration.context = current;

    const RenderTimer::TimerType type = RenderTimerPrivate::get(&registration.timer)->type;
    if (type == registration.typeInForce && renderer == registration.rendererInForce)
        return;
    registration.typeInForce = type;
    registration.rendererInForce = renderer;
    registration.inForceUnsent = true;
}

// A measurer that leaves hands its timer, with the frames it still owes the items that
// shared it, to the first of them that stays, which measures for them from the next frame on;
// that one's idle timer, of the same method and context, goes with the departed.
void TVXWindowTiming::handOverFrames(Registration &departed)
{
    if (!departed.setUp)
        return;
    const int type = RenderTimerPrivate::get(&departed.timer)->type;
    // Some registrations of m_measured may have been handed back already, leaving null.
    for (const std::shared_ptr<Registration> &r : m_measured) {
        if (!r || r.get() == &departed || r->owedBy != &departed || !r->item.load(std::memory_order_relaxed)
                || !r->setUp || r->context != departed.context || RenderTimerPrivate::get(&r->timer)->type != type)
            continue;
        RenderTimerPrivate::swap(&departed.timer, &r->timer);
        for (const std::shared_ptr<Registration> &owing : m_measured) {
            if (owing && owing->owedBy == &departed)
                owing->owedBy = r.get();
        }
        return;
    }
}

void TVXWindowTiming::tearDown(Registration &registration)
{
    // teardown() also ends an elapsed-time query that still runs.
    if (registration.setUp && registration.context && registration.context == QOpenGLContext::currentContext()) {
        registration.timer.teardown();
        if (registration.retiringSetUp)
            registration.retiring.teardown();
    }
    registration.setUp = false;
    registration.retiringSetUp = false;
    registration.context = nullptr;
}

void TVXWindowTiming::releaseDeparted()
{
    const HandOver handOver(this);
    std::fill(std::begin(m_measurers), std::end(m_measurers), nullptr);
    std::fill(std::begin(m_started), std::end(m_started), false);
    for (const std::shared_ptr<Registration> &r : m_measured) {
        if (!r->item.load(std::memory_order_relaxed))
            tearDown(*r);
    }
}

void TVXWindowTiming::release()
{
    const HandOver handOver(this);
    std::fill(std::begin(m_measurers), std::end(m_measurers), nullptr);
    std::fill(std::begin(m_started), std::end(m_started), false);
    for (const std::shared_ptr<Registration> &r : m_measured)
        tearDown(*r);
}
