#ifndef TVX_RENDERINGTIMES_H
#define TVX_RENDERINGTIMES_H

#include "rendertimer.h"

#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>

#include <memory>
#include <vector>

class QQuickWindow;
class TVXGraphModel;
class TVXWindowTiming;
struct TVXTimingRegistration;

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
    // Whether Automatic measures with the CPU clock (Trivial) on a software rasterizer, decided
    // when the timer is set up, before any query is made; false: the library's choice.
    Q_PROPERTY(bool trivialOnSoftwareRenderer READ trivialOnSoftwareRenderer WRITE setTrivialOnSoftwareRenderer
                       NOTIFY trivialOnSoftwareRendererChanged)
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
    RenderTimer::TimerType timerType() const { return m_timerType; }
    bool trivialOnSoftwareRenderer() const { return m_trivialOnSoftwareRenderer; }
    RenderTimer::TimerType activeTimerType() const { return m_activeTimerType; }
    QString glRenderer() const { return m_glRenderer; }

    void setPeriod(int period);
    void setSamples(int samples);
    void setTimerType(RenderTimer::TimerType timerType);
    void setTrivialOnSoftwareRenderer(bool trivial);

    // Appends one bar: the time in whole milliseconds, rounded up, as wide as it lasted on the graph.
    void appendRenderTime(qint64 renderTime);

Q_SIGNALS:
    void periodChanged();
    void samplesChanged();
    void graphModelChanged();
    void timerTypeChanged();
    // One frame's render time in nanoseconds, or -1 or 0 when it could not be measured. Every
    // frame's comes once, in the frames' order; with a timer query, a frame or more after it.
    void frameRendered(qint64 renderTime);
    void activeTimerTypeChanged();
    void glRendererChanged();
    // The same time, once it has reached the item's thread and been graphed. For handlers in
    // QML: frameRendered comes from the thread that renders, and QML's relay of a signal
    // across threads leaks when its item dies with one under way.
    void frameMeasured(qint64 renderTime);
    void trivialOnSoftwareRendererChanged();
    // Right after each frameRendered, on the same thread: the same time, and how many frames
    // after its own frame it came (0: within the frame).
    void frameTimed(qint64 renderTime, int framesLate);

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
    // What measured the frames from the next frameRendered on: a RenderTimer::TimerType and
    // the renderer's name.
    void setMeasuredBy(int type, const QString &renderer);

private:
    Q_DISABLE_COPY(TVXRenderingTimes)
    friend class TVXRenderingTimesPrivate;
    friend class TVXWindowTiming;

    // Leaves the window followed so far: its timing no longer measures for the item.
    void leaveWindow(bool destroyed);

    int m_period = 1000;
    TVXGraphModel *m_graphModel;
    // Written by the GUI thread; the window timing reads them while the GUI thread waits for
    // the synchronisation.
    RenderTimer::TimerType m_timerType = RenderTimer::Automatic;
    bool m_trivialOnSoftwareRenderer = false;
    QPointer<QQuickWindow> m_window;
    // The timing of that window, and the item's registration with it while it follows it.
    TVXWindowTiming *m_timing = nullptr;
    TVXTimingRegistration *m_registration = nullptr;
    // Registrations left without being destroyed whose frame the rendering thread may still
    // be handing the item: it cannot go before those emissions end.
    std::vector<std::shared_ptr<TVXTimingRegistration>> m_departed;
    bool m_holdNextFrame = false;
    qint64 m_heldRenderTime = 0;
    // What measured the latest frame, as the item's thread last heard of it.
    RenderTimer::TimerType m_activeTimerType = RenderTimer::Automatic;
    QString m_glRenderer;
};

#endif
