#ifndef TVX_RENDERINGTIMES_H
#define TVX_RENDERINGTIMES_H

#include "timing/rendertimer.h"

#include <QtQuick/QQuickItem>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QQuickWindow;
class TVXGraphModel;

// Measures how long its window takes to render each frame and graphs the times in milliseconds.
class TVXRenderingTimes : public QQuickItem
{
    Q_OBJECT
    // Milliseconds the whole width of the graph stands for; positive.
    Q_PROPERTY(int period READ period WRITE setPeriod NOTIFY periodChanged)
    // The graph model's sample count, passed on to it.
    Q_PROPERTY(int samples READ samples WRITE setSamples NOTIFY samplesChanged)
    // The graph of the render times; never replaced.
    Q_PROPERTY(TVXGraphModel *graphModel READ graphModel NOTIFY graphModelChanged)
    // The timing method wanted; a change takes effect at the next frame.
    Q_PROPERTY(RenderTimer::TimerType timerType READ timerType WRITE setTimerType NOTIFY timerTypeChanged)
    // The method that measured the latest frame, after the automatic choice and any fallback;
    // Automatic until a frame has been measured.
    Q_PROPERTY(RenderTimer::TimerType activeTimerType READ activeTimerType NOTIFY activeTimerTypeChanged)
    // GL_RENDERER of the context that measured the latest frame; empty until then.
    Q_PROPERTY(QString glRenderer READ glRenderer NOTIFY glRendererChanged)

public:
    explicit TVXRenderingTimes(QQuickItem *parent = nullptr);
    ~TVXRenderingTimes() override;

    int period() const { return m_period; }
    int samples() const;
    TVXGraphModel *graphModel() const { return m_graphModel; }
    RenderTimer::TimerType timerType() const { return RenderTimer::TimerType(m_timerType.load(std::memory_order_relaxed)); }
    RenderTimer::TimerType activeTimerType() const { return m_activeTimerType; }
    QString glRenderer() const { return m_glRenderer; }

    void setPeriod(int period);
    void setSamples(int samples);
    void setTimerType(RenderTimer::TimerType timerType);

    // Appends one bar: the time in whole milliseconds, rounded up, as wide as it lasted on the graph.
    void appendRenderTime(qint64 renderTime);

Q_SIGNALS:
    void periodChanged();
    void samplesChanged();
    void graphModelChanged();
    void timerTypeChanged();
    void activeTimerTypeChanged();
    void glRendererChanged();
    // One frame's render time in nanoseconds, or -1 or 0 when it could not be measured.
    void frameRendered(qint64 renderTime);

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private Q_SLOTS:
    void connectToWindow(QQuickWindow *window);
    void onSceneGraphInitialized();
    void onSceneGraphInvalidated();
    void onBeforeRendering();
    void onAfterRendering();
    void onFrameSwapped();
    void onFrameRendered(qint64 renderTime);

private:
    Q_DISABLE_COPY(TVXRenderingTimes)
    friend class TVXRenderingTimesPrivate;

    // On the rendering thread after each setup: what the timer now measures with, sent to the
    // item's thread with the next measurement.
    void noteTimerInForce();
    void setMeasuredBy(RenderTimer::TimerType type, const QString &renderer);

    int m_period = 1000;
    TVXGraphModel *m_graphModel;
    // Written by the GUI thread, read by the rendering thread: the type before the flag.
    std::atomic<int> m_timerType{RenderTimer::Automatic};
    std::atomic<bool> m_timerNeedsSetup{true};
    // Raised when the item joins a window: the timer's queries, if any, belong to another
    // context, so the next frame sets it up again without deleting them, and nothing is
    // stopped or torn down here before that.
    std::atomic<bool> m_timerInOtherContext{false};
    RenderTimer m_renderTimer;
    QQuickWindow *m_window = nullptr;
    // The rendering thread reaches the item only through this, under its lock. The item dies
    // in the GUI thread while a threaded render loop may be inside a handler; the destructor
    // clears the pointer first, so no handler runs on a half-destroyed item. Recursive: with
    // a non-threaded loop a handler's own signal may end in the item's destruction. A
    // standard mutex, because ThreadSanitizer sees through it and not through Qt's own.
    // A measurement is open from beforeRendering to afterRendering; the destructor and a move
    // wait for it to close (a query left running would break every later query of its kind
    // in that context), but never longer than a frame could take.
    struct RenderGuard
    {
        std::recursive_mutex mutex;
        std::condition_variable_any frameClosed;
        TVXRenderingTimes *item = nullptr;
        bool frameOpen = false; // under the lock

        void waitForClosedFrame(std::unique_lock<std::recursive_mutex> &locker);
    };
    std::shared_ptr<RenderGuard> m_renderGuard;
    // What each window connection calls: one of the handlers above, through the guard.
    class GuardedHandler;
    QMetaObject::Connection m_windowConnections[5];
    bool m_holdNextFrame = false;
    qint64 m_heldRenderTime = 0;
    // The rendering thread's own: the method and renderer in force, and whether the item's
    // thread has yet to hear of them.
    RenderTimer::TimerType m_typeInForce = RenderTimer::Automatic;
    QString m_rendererInForce;
    bool m_inForceUnsent = false;
    // The item's thread's copies.
    RenderTimer::TimerType m_activeTimerType = RenderTimer::Automatic;
    QString m_glRenderer;
};

#endif
