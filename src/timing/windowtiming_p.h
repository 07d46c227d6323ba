#ifndef TVX_WINDOWTIMING_P_H
#define TVX_WINDOWTIMING_P_H

#include "rendertimer.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QOpenGLContext;
class QQuickWindow;
class TVXRenderingTimes;

// One item's registration with its window's timing, for as long as it stays in the window.
// Made and destroyed on the GUI thread.
struct TVXTimingRegistration
{
    explicit TVXTimingRegistration(TVXRenderingTimes *owner)
        : item(owner)
    {
    }
    Q_DISABLE_COPY(TVXTimingRegistration)

    // Null once the item has left; written by the GUI thread, read before each delivery.
    std::atomic<TVXRenderingTimes *> item;
    // The thread handing the item a frame right now, if any; cleared under the mutex, and
    // the condition told, when the frame is handed over.
    std::atomic<Qt::HANDLE> deliveringOn{nullptr};
    std::mutex deliveryMutex;
    std::condition_variable deliveryDone;

    // The rendering thread's own; wanted and trivialOnSoftwareRenderer are copied from the
    // item at synchronisation, needsSetup set when they change.
    RenderTimer::TimerType wanted = RenderTimer::Automatic;
    bool trivialOnSoftwareRenderer = false;
    bool needsSetup = true;
    RenderTimer timer;
    bool setUp = false;
    // The method set up before, while frames it measured are still to be read: they are read
    // first, then it goes. Set up in `context` too.
    RenderTimer retiring;
    bool retiringSetUp = false;
    QPointer<QOpenGLContext> context; // where the timer was set up, and its queries made
    // The frames measured for the item and not yet handed to it, by their window timing's
    // numbers: [owedFrom, owedTo), all by owedBy's timer, which gives each frame's time back
    // with its number. Frames owed by a former measurer go to the item as failed, first.
    TVXTimingRegistration *owedBy = nullptr;
    quint64 owedFrom = 0;
    quint64 owedTo = 0;
    quint64 dropped = 0;
    // The method and renderer in force, and whether the item has yet to hear of them.
    RenderTimer::TimerType typeInForce = RenderTimer::Automatic;
    QString rendererInForce;
    // A known software rasterizer's: its queries begin after the window's clear.
    bool softwareRenderer = false;
    bool inForceUnsent = false;
};

// The timing of one window, shared by every RenderingTimes in it: it follows the window's
// scene-graph signals and measures each frame once per method in force.
class TVXWindowTiming : public QObject
{
    Q_OBJECT

public:
    using Registration = TVXTimingRegistration;

    // The window's timing, made on the first call; it lives as long as the window.
    static TVXWindowTiming *of(QQuickWindow *window);
    ~TVXWindowTiming() override;

    // On the GUI thread. Leaving never waits for a frame; a destroyed item waits only while
    // the rendering thread is handing that very item a frame, whose sender it is. Leaving
    // returns the registration while such a frame may still be on its way (the item must wait
    // for it before it goes), null otherwise.
    Registration *join(TVXRenderingTimes *item);
    std::shared_ptr<Registration> leave(Registration *registration, bool destroyed);
    // Whether the rendering thread is still handing a frame through the registration; waits
    // until it is not when asked to.
    static bool delivering(const Registration &registration);
    static void waitForDelivery(Registration &registration);

    // Opened around every access to what the other thread writes or reads. Qt orders the GUI
    // thread's changes before the synchronisation, and the synchronisation before the GUI
    // thread's next change, with locks that ThreadSanitizer cannot see (Qt is not
    // instrumented); the window timing orders them once more, visibly: each side acquires on
    // entry what the other released, and releases its own on exit. On the GUI thread it is
    // opened around joining, leaving, and every change of what the synchronisation reads of
    // an item (timerType, trivialOnSoftwareRenderer); null opens nothing.
    class HandOver
    {
    public:
        explicit HandOver(TVXWindowTiming *timing);
        ~HandOver();
        Q_DISABLE_COPY(HandOver)

    private:
        TVXWindowTiming *m_timing;
    };

    // For tests: the release jobs made and not yet run or dropped, in every window.
    static inline std::atomic<int> liveReleaseJobs{0};

private:
    explicit TVXWindowTiming(QQuickWindow *window);
    Q_DISABLE_COPY(TVXWindowTiming)

    class ReleaseJob;

    void connectWindow();
    void disconnectWindow();

    void beforeSynchronizing();
    void sceneGraphInitialized();
    void beforeRendering();
    void beforeRenderPassRecording();
    void afterRendering();
    // On the thread that renders, with the window's context current: the timers of every
    // item go, and the next frame sets them up again.
    void release();

    void setUp(Registration &registration);
    void handOverFrames(Registration &departed);
    static void tearDown(Registration &registration);
    void releaseDeparted();
    static void deliver(Registration &registration, qint64 renderTime, int framesLate);

    QQuickWindow *m_window;
    QMetaObject::Connection m_connections[7];
    std::atomic<unsigned> m_handOver{0};
    // Set while a release job is scheduled and has not yet run or been dropped: one at a time.
    std::atomic<bool> m_releasePending{false};
    // The GUI thread's; the rendering thread reads them while the GUI thread waits for the
    // synchronisation.
    std::vector<std::shared_ptr<Registration>> m_registered;
    bool m_changed = false;
    // The GUI thread's, filled at synchronisation while it waits: the registrations of items
    // gone, whose timers the rendering thread has released, for the GUI thread to destroy.
    std::vector<std::shared_ptr<Registration>> m_returned;
    // The rendering thread's own: the items measured since the latest synchronisation (some
    // may have left since), this frame's measurement of each method and whether it began, the
    // frames begun, and whether the window announces its main render pass (after its clear).
    std::vector<std::shared_ptr<Registration>> m_measured;
    Registration *m_measurers[4] = {};
    bool m_started[4] = {};
    quint64 m_frame = 0;
    bool m_announcesRenderPass = false;
};

#endif
