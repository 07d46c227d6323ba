#ifndef TVX_FRAMESTAGES_H
#define TVX_FRAMESTAGES_H

#include <QtCore/QObject>

#include <atomic>
#include <memory>

class QQuickWindow;
class QThread;

// Records, for one window, when every stage of every frame began and ended, on the thread
// that ran it, and what the GUI thread did between frames: worked, waited in its event loop,
// or waited for the rendering thread. Hidden: kept inside each library that links it, out of
// its host application's way.
class FrameStages : public QObject
{
    Q_OBJECT

public:
    // What made a late frame late.
    enum class Cause { None, GuiThread, Sync, Render, Swap };

    // One swapped frame. Times are now() nanoseconds; -1 where the frame had no such moment.
    struct Frame
    {
        qint64 number = 0;       // from 1, in the order of the swaps
        bool renderThread = false; // synchronised and rendered on a thread of its own
        qint64 passStart = -1;   // the GUI thread began the pass that made it (update request)
        qint64 animated = -1;    // afterAnimating: items polished, animations advanced
        qint64 syncStart = -1;   // beforeSynchronizing
        qint64 syncEnd = -1;     // afterSynchronizing: under a rendering thread, the GUI thread is let go
        qint64 guiResumed = -1;  // under a rendering thread: the GUI thread ran again after it
        qint64 renderStart = -1; // beforeRendering
        qint64 renderEnd = -1;   // afterRendering
        qint64 swapped = -1;     // frameSwapped
        qint64 passEnd = -1;     // the GUI thread returned to its event loop after the pass
        qint64 interval = -1;    // nanoseconds since the previous frame's swap
        // Nanoseconds the GUI thread worked before this frame's pass: since the previous
        // pass's synchronisation, and since it last woke from idling with nothing asked of it.
        qint64 guiWork = -1;
        // Nanoseconds since the previous frame's pass that the GUI thread sat idle in its
        // event loop, or blocked in passes that made no frame.
        qint64 wait = -1;

        qint64 polish() const { return span(passStart, animated); }
        // Under a rendering thread only: the GUI thread blocked until synchronisation ended.
        qint64 blocked() const { return renderThread ? span(animated, guiResumed) : -1; }
        // Under a rendering thread only: the GUI thread's animations and work after synchronisation.
        qint64 animations() const { return renderThread ? span(guiResumed, passEnd) : -1; }
        qint64 sync() const { return span(syncStart, syncEnd); }
        qint64 render() const { return span(renderStart, renderEnd); }
        qint64 swap() const { return span(renderEnd, swapped); }
        // The GUI thread's share: its work before the pass and the pass's polish.
        qint64 gui() const { return qMax<qint64>(guiWork, 0) + qMax<qint64>(polish(), 0); }

    private:
        static qint64 span(qint64 from, qint64 to) { return from >= 0 && to >= from ? to - from : -1; }
    };

    // Follows `window` from now on, from the GUI thread; made after the window is shown, it
    // knows nothing of the pass under way.
    explicit FrameStages(QQuickWindow *window, QObject *parent = nullptr);
    ~FrameStages() override;

    // The monotonic clock of every time recorded, in nanoseconds.
    static qint64 now();

    // Takes the frames the rendering thread has completed; each pass's end does it too.
    void collect();
    // Frames completed so far.
    qint64 frameCount() const { return m_frameCount; }
    // Frame `number` (from 1) while it is among the last historySize completed; else null.
    const Frame *frame(qint64 number) const;
    // Swapped frames lost because the GUI thread did not collect them in time.
    qint64 droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }

    // A frame is late when it came more than `budgetNs` after the previous one and the work
    // it needed exceeds the budget; otherwise the gap was spent waiting for a reason to draw.
    static bool isLate(const Frame &frame, qint64 budgetNs);
    // The stage that took longest in a late frame; None for a frame that is not late.
    static Cause cause(const Frame &frame, qint64 budgetNs);

    static constexpr qint64 historySize = 4096;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(FrameStages)

    // A stage record made on the thread that renders, handed over at the swap.
    struct Rendered
    {
        quint64 pass = 0;
        bool ownThread = false;
        qint64 syncStart = -1;
        qint64 syncEnd = -1;
        qint64 renderStart = -1;
        qint64 renderEnd = -1;
        qint64 swapped = -1;
    };

    // What the GUI thread knows of one pass.
    struct Pass
    {
        quint64 id = 0;
        qint64 start = -1;
        qint64 animated = -1;
        qint64 resumed = -1;
        qint64 end = -1;
        qint64 guiWork = 0;
        qint64 waitAtStart = 0;
        qint64 waitAtEnd = 0;
    };

    // GUI thread.
    void beginPass(qint64 t);
    void endPass(qint64 t);
    void endIdle(qint64 t, bool asked);
    void addBusy(qint64 t);
    // Nanoseconds the GUI thread has waited for a processor in its life; -1 when unknown. Any
    // thread may ask.
    qint64 guiRunDelay() const;
    void onAboutToBlock();
    void onAwake();
    void onAfterAnimating();
    void complete(const Rendered &rendered);

    // The thread that renders. Each handler runs inside a RenderingHandler.
    class RenderingHandler;
    void onBeforeSynchronizing();
    void onAfterSynchronizing();
    void onBeforeRendering();
    void onAfterRendering();
    void onFrameSwapped();

    QQuickWindow *m_window;
    QThread *m_guiThread;

    // What the GUI thread set up before the rendering thread's handlers read it, and what they
    // wrote before the GUI thread deletes the recorder: Qt orders both with locks that
    // ThreadSanitizer cannot see (a connection's publication, a deferred delete's posting).
    // Released by the constructor and at the end of every rendering-thread handler; acquired
    // at the start of each of those and by the destructor.
    std::atomic<bool> m_handOver{false};

    // Handed from the GUI thread to the thread that renders: the pass being synchronised.
    std::atomic<quint64> m_currentPass{0};
    // Handed back: the pass last synchronised, when, and on which thread.
    std::atomic<quint64> m_syncedPass{0};
    std::atomic<qint64> m_syncedAt{-1};
    std::atomic<bool> m_syncedOnOwnThread{false};
    // The GUI thread's guiRunDelay() at that moment, under a rendering thread; else -1.
    std::atomic<qint64> m_syncedRunDelay{-1};

    // The rendering thread's record in progress (its own).
    Rendered m_rendering;
    bool m_synced = false;
    bool m_afterRenderingConnected = false;

    // Completed records cross through a ring that the rendering thread alone writes and the
    // GUI thread alone reads.
    static constexpr quint64 ringSize = 1024;
    std::unique_ptr<Rendered[]> m_ring;
    std::atomic<quint64> m_ringWritten{0};
    std::atomic<quint64> m_ringRead{0};
    std::atomic<qint64> m_dropped{0};

    // The shortest wait in the event loop that counts as the GUI thread going idle.
    static constexpr qint64 idleNs = 1000000;

    // GUI thread accounting.
    static constexpr quint64 passRingSize = 64;
    std::unique_ptr<Pass[]> m_passes;
    quint64 m_passCount = 0;
    bool m_passOpen = false;
    int m_schedstat = -1;
    qint64 m_idleSince = -1;
    qint64 m_busySince = -1;
    qint64 m_workTotal = 0;   // GUI work: neither idle nor blocked on synchronisation
    qint64 m_waitTotal = 0;   // idle, and blocked in passes
    qint64 m_pathWork = 0;    // m_workTotal when the current frame's path began
    qint64 m_lastFrameWaitEnd = -1;
    qint64 m_lastSwap = -1;

    std::unique_ptr<Frame[]> m_history;
    qint64 m_frameCount = 0;
};

#endif
