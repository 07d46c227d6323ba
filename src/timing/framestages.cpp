#include "framestages.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <QtQuick/QQuickWindow>

#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

FrameStages::FrameStages(QQuickWindow *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_guiThread(window->thread())
    , m_ring(new Rendered[ringSize])
    , m_passes(new Pass[passRingSize])
    , m_history(new Frame[historySize])
{
    // The GUI thread's scheduler statistics: this constructor runs on it. Opened before the
    // rendering thread's handlers are connected, since they read them too.
    m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    m_busySince = now();
    m_handOver.store(true, std::memory_order_release);
    const auto direct = Qt::DirectConnection;
    connect(window, &QQuickWindow::afterAnimating, this, &FrameStages::onAfterAnimating, direct);
    connect(window, &QQuickWindow::beforeSynchronizing, this, &FrameStages::onBeforeSynchronizing, direct);
    connect(window, &QQuickWindow::afterSynchronizing, this, &FrameStages::onAfterSynchronizing, direct);
    connect(window, &QQuickWindow::beforeRendering, this, &FrameStages::onBeforeRendering, direct);
    connect(window, &QQuickWindow::frameSwapped, this, &FrameStages::onFrameSwapped, direct);
    // Whether the GUI thread went idle: its dispatcher says when it enters and leaves a wait,
    // and the first event it delivers after entering one ends the wait early, since some
    // dispatchers leave only after dispatching.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(m_guiThread)) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &FrameStages::onAboutToBlock, direct);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &FrameStages::onAwake, direct);
    }
    QCoreApplication::instance()->installEventFilter(this);
}

FrameStages::~FrameStages()
{
    (void)m_handOver.load(std::memory_order_acquire);
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

qint64 FrameStages::guiRunDelay() const
{
    if (m_schedstat < 0)
        return -1;
    // "<ns on a processor> <ns runnable, waiting for one> <time slices>"
    char text[96];
    const ssize_t size = ::pread(m_schedstat, text, sizeof text - 1, 0);
    if (size <= 0)
        return -1;
    text[size] = '\0';
    char *end = nullptr;
    std::strtoll(text, &end, 10);
    return std::strtoll(end, nullptr, 10);
}

qint64 FrameStages::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const FrameStages::Frame *FrameStages::frame(qint64 number) const
{
    if (number < 1 || number > m_frameCount || number <= m_frameCount - historySize)
        return nullptr;
    return &m_history[(number - 1) % historySize];
}

bool FrameStages::isLate(const Frame &frame, qint64 budgetNs)
{
    if (frame.interval <= budgetNs)
        return false;
    const auto part = [](qint64 ns) { return qMax<qint64>(ns, 0); };
    return frame.gui() + part(frame.sync()) + part(frame.render()) + part(frame.swap()) > budgetNs;
}

FrameStages::Cause FrameStages::cause(const Frame &frame, qint64 budgetNs)
{
    if (!isLate(frame, budgetNs))
        return Cause::None;
    Cause cause = Cause::GuiThread;
    qint64 longest = frame.gui();
    const std::pair<Cause, qint64> others[] = {{Cause::Sync, frame.sync()}, {Cause::Render, frame.render()}, {Cause::Swap, frame.swap()}};
    for (const auto &other : others) {
        if (other.second > longest) {
            longest = other.second;
            cause = other.first;
        }
    }
    return cause;
}

bool FrameStages::eventFilter(QObject *watched, QEvent *event)
{
    // Only events for objects of the GUI thread reach an application's filters.
    const QEvent::Type type = event->type();
    const bool update = watched == m_window
            && (type == QEvent::UpdateRequest || type == QEvent::Expose || type == QEvent::Timer);
    if (m_idleSince >= 0)
        endIdle(now(), update);
    if (update && type != QEvent::Timer)
        beginPass(now());
    return false;
}

void FrameStages::onAboutToBlock()
{
    const qint64 t = now();
    endPass(t);
    addBusy(t);
    m_idleSince = t;
}

void FrameStages::onAwake()
{
    const qint64 t = now();
    endPass(t);
    if (m_idleSince >= 0)
        endIdle(t, false);
}

void FrameStages::endIdle(qint64 t, bool asked)
{
    const qint64 idle = t - m_idleSince;
    m_waitTotal += idle;
    m_idleSince = -1;
    m_busySince = t;
    // Woken by something other than the window's own update: what came before was not for
    // the next frame. A wait for the window's update timer was asked for by the work before
    // it, and a wait that ended at once found work already waiting.
    if (!asked && idle >= idleNs)
        m_pathWork = m_workTotal;
}

void FrameStages::addBusy(qint64 t)
{
    if (m_busySince >= 0)
        m_workTotal += t - m_busySince;
    m_busySince = -1;
}

void FrameStages::beginPass(qint64 t)
{
    endPass(t);
    addBusy(t);
    Pass &pass = m_passes[++m_passCount % passRingSize];
    pass.id = m_passCount;
    pass.start = t;
    pass.animated = -1;
    pass.resumed = -1;
    pass.end = -1;
    pass.guiWork = m_workTotal - m_pathWork;
    pass.waitAtStart = m_waitTotal;
    m_passOpen = true;
    m_currentPass.store(m_passCount, std::memory_order_release);
}

void FrameStages::onAfterAnimating()
{
    if (!m_passOpen)
        return;
    m_passes[m_passCount % passRingSize].animated = now();
}

void FrameStages::endPass(qint64 t)
{
    if (!m_passOpen)
        return;
    m_passOpen = false;
    Pass &pass = m_passes[m_passCount % passRingSize];
    pass.end = t;
    const bool synced = m_syncedPass.load(std::memory_order_acquire) == pass.id;
    const qint64 syncedAt = synced ? m_syncedAt.load(std::memory_order_relaxed) : -1;
    const qint64 runDelayAtSync = synced ? m_syncedRunDelay.load(std::memory_order_relaxed) : -1;
    const qint64 animated = pass.animated >= 0 ? pass.animated : t;
    m_workTotal += animated - pass.start;
    if (synced && m_syncedOnOwnThread.load(std::memory_order_relaxed) && syncedAt >= animated && syncedAt <= t) {
        // Blocked while the rendering thread synchronised, then animating for the next frame.
        // Let go, the GUI thread runs again once it has a processor: the time it waited for
        // one since the synchronisation ended is still the wait for synchronisation. (What it
        // waited before it blocked lies before the synchronisation's end already.)
        const qint64 delay = runDelayAtSync >= 0 ? qMax<qint64>(guiRunDelay() - runDelayAtSync, 0) : 0;
        pass.resumed = qBound(syncedAt, syncedAt + delay, t);
        m_waitTotal += pass.resumed - animated;
        m_pathWork = m_workTotal;
        m_workTotal += t - pass.resumed;
    } else if (synced) {
        // Synchronised, rendered and swapped here: stages of their own, not GUI work.
        m_pathWork = m_workTotal;
    } else {
        m_workTotal += t - animated;
    }
    pass.waitAtEnd = m_waitTotal;
    m_busySince = t;
    collect();
}

void FrameStages::collect()
{
    quint64 read = m_ringRead.load(std::memory_order_relaxed);
    const quint64 written = m_ringWritten.load(std::memory_order_acquire);
    for (; read < written; ++read) {
        const Rendered &rendered = m_ring[read % ringSize];
        // The GUI thread's part of a frame ends with its pass.
        if (m_passOpen && rendered.pass == m_passCount)
            break;
        complete(rendered);
    }
    m_ringRead.store(read, std::memory_order_release);
}

void FrameStages::complete(const Rendered &rendered)
{
    Frame &frame = m_history[m_frameCount % historySize];
    frame = Frame();
    frame.number = ++m_frameCount;
    frame.renderThread = rendered.ownThread;
    frame.syncStart = rendered.syncStart;
    frame.syncEnd = rendered.syncEnd;
    frame.renderStart = rendered.renderStart;
    frame.renderEnd = rendered.renderEnd;
    frame.swapped = rendered.swapped;
    if (m_lastSwap >= 0)
        frame.interval = rendered.swapped - m_lastSwap;
    m_lastSwap = rendered.swapped;
    const Pass &pass = m_passes[rendered.pass % passRingSize];
    if (rendered.pass != 0 && pass.id == rendered.pass) {
        frame.passStart = pass.start;
        frame.animated = pass.animated;
        frame.guiResumed = pass.resumed;
        frame.passEnd = pass.end;
        frame.guiWork = pass.guiWork;
        if (m_lastFrameWaitEnd >= 0)
            frame.wait = pass.waitAtStart - m_lastFrameWaitEnd;
        m_lastFrameWaitEnd = pass.waitAtEnd;
    }
}

// Opens and closes a handler on the thread that renders: it sees what the constructor set,
// and the destructor sees what it wrote. Two plain moves on x86.
class FrameStages::RenderingHandler
{
public:
    explicit RenderingHandler(std::atomic<bool> &handOver)
        : m_handOver(handOver)
    {
        (void)m_handOver.load(std::memory_order_acquire);
    }
    ~RenderingHandler() { m_handOver.store(true, std::memory_order_release); }

private:
    Q_DISABLE_COPY(RenderingHandler)

    std::atomic<bool> &m_handOver;
};

void FrameStages::onBeforeSynchronizing()
{
    const RenderingHandler handler(m_handOver);
    if (!m_afterRenderingConnected) {
        // After the handlers of the items already in the scene, so that what they do at the
        // end of rendering, such as a render timer waiting for the GPU, counts as rendering.
        m_afterRenderingConnected = true;
        connect(m_window, &QQuickWindow::afterRendering, this, &FrameStages::onAfterRendering, Qt::DirectConnection);
    }
    m_rendering = Rendered();
    m_rendering.pass = m_currentPass.load(std::memory_order_acquire);
    m_rendering.ownThread = QThread::currentThread() != m_guiThread;
    m_rendering.syncStart = now();
    m_synced = false;
}

void FrameStages::onAfterSynchronizing()
{
    const RenderingHandler handler(m_handOver);
    m_rendering.syncEnd = now();
    m_synced = true;
    m_syncedAt.store(m_rendering.syncEnd, std::memory_order_relaxed);
    // The GUI thread sleeps until the synchronisation ends, so its wait for a processor stands
    // still now: read here, on this thread, from the GUI thread's own statistics.
    m_syncedRunDelay.store(m_rendering.ownThread ? guiRunDelay() : -1, std::memory_order_relaxed);
    m_syncedOnOwnThread.store(m_rendering.ownThread, std::memory_order_relaxed);
    m_syncedPass.store(m_rendering.pass, std::memory_order_release);
}

void FrameStages::onBeforeRendering()
{
    const RenderingHandler handler(m_handOver);
    if (!m_synced) {
        // Rendered again without a synchronisation: a frame of no pass.
        m_rendering = Rendered();
        m_rendering.ownThread = QThread::currentThread() != m_guiThread;
    }
    m_rendering.renderStart = now();
}

void FrameStages::onAfterRendering()
{
    const RenderingHandler handler(m_handOver);
    m_rendering.renderEnd = now();
}

void FrameStages::onFrameSwapped()
{
    const RenderingHandler handler(m_handOver);
    m_rendering.swapped = now();
    m_synced = false;
    const quint64 written = m_ringWritten.load(std::memory_order_relaxed);
    if (written - m_ringRead.load(std::memory_order_acquire) >= ringSize) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_ring[written % ringSize] = m_rendering;
    m_ringWritten.store(written + 1, std::memory_order_release);
}
