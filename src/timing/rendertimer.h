#ifndef TVX_RENDERTIMER_H
#define TVX_RENDERTIMER_H

#include <QtCore/QObject>

#include <memory>

class RenderTimerPrivate;

// Measures frames' render times in nanoseconds, with OpenGL timer queries where the current
// context has them, else with a CPU clock read after glFinish. A query method never waits for
// the GPU: each frame's result is read once the driver says it is there, a frame or more
// later, and handed out in the order the frames were stopped.
class RenderTimer : public QObject
{
    Q_OBJECT

public:
    // Fixed to int: a value outside the enumeration can be stored and compared without
    // undefined behaviour.
    enum TimerType : int {
        Automatic,     // the best method available, chosen at setup()
        Trivial,       // CPU clock, read after glFinish
        // two GL_TIMESTAMP queries: GL_ARB_timer_query and OpenGL 3.2 or later, or on
        // OpenGL ES GL_EXT_disjoint_timer_query with a timestamp counter
        ARBTimerQuery,
        // one GL_TIME_ELAPSED_EXT query: GL_EXT_timer_query, or on OpenGL ES
        // GL_EXT_disjoint_timer_query
        EXTTimerQuery
    };
    Q_ENUM(TimerType)

    explicit RenderTimer(QObject *parent = nullptr);
    ~RenderTimer() override;

    // Whether `type` can be used in the OpenGL context current on this thread.
    static bool isAvailable(TimerType type);
    // The best method the current context offers.
    static TimerType optimalTimerType();
    // Whether a GL_RENDERER string names a known software rasterizer, whose timer queries
    // time when commands were queued rather than drawn.
    static bool isSoftwareRenderer(const QString &renderer);
    // What a person reads for a method, in the overlay, the runner's summary and compare:
    // "CPU + glFinish", "ARB timer query", "EXT timer query"; "automatic" for Automatic and any
    // value outside the enumeration.
    static QString displayName(TimerType type);
    // The same in the overlay's compact line: "glFinish", "ARB", "EXT"; empty for the others.
    static QString shortDisplayName(TimerType type);

    void setup(TimerType type);
    void teardown();
    void teardown(TimerType type);
    // Begins a frame.
    void start();
    // Ends the frame begun by start() (one that never began measures as -1 with a query
    // method, 0 with the CPU clock). `tag` comes back with the frame's time.
    void stop(quint64 tag = 0);
    // The oldest frame stopped and not yet taken, once its time is known: nanoseconds, or -1
    // when a query stored nothing or no plausible time, the GPU's clock was disjoint (OpenGL
    // ES) while the frame was outstanding, or no result came while the ring held the frame.
    // False while the oldest frame's result is not there yet, and when none is waiting. The
    // CPU clock's frames are known at stop(); take them after every stop(), as a frame
    // stopped with the ring full drops the oldest untaken one. No call here waits.
    bool takeTime(qint64 *time, quint64 *tag = nullptr);

private:
    Q_DISABLE_COPY(RenderTimer)
    friend class RenderTimerPrivate;

    std::unique_ptr<RenderTimerPrivate> d;
};

#endif
