#ifndef TVX_RENDERTIMER_P_H
#define TVX_RENDERTIMER_P_H

#include "rendertimer.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/qopengl.h>

#include <utility>

// The render timer's state: the method in force, its clocks, the query entry points
// resolved at setup(), the query objects made there and the frames not yet taken.
class RenderTimerPrivate
{
public:
    using GenQueries = void(QOPENGLF_APIENTRYP)(GLsizei n, GLuint *ids);
    using DeleteQueries = void(QOPENGLF_APIENTRYP)(GLsizei n, const GLuint *ids);
    using BeginQuery = void(QOPENGLF_APIENTRYP)(GLenum target, GLuint id);
    using EndQuery = void(QOPENGLF_APIENTRYP)(GLenum target);
    using GetQueryObjectui64v = void(QOPENGLF_APIENTRYP)(GLuint id, GLenum pname, GLuint64 *params);
    using QueryCounter = void(QOPENGLF_APIENTRYP)(GLuint id, GLenum target);
    using GetIntegerv = void(QOPENGLF_APIENTRYP)(GLenum pname, GLint *data);
    using GetQueryiv = void(QOPENGLF_APIENTRYP)(GLenum target, GLenum pname, GLint *params);

    // For tests: answers in place of the context's glGetQueryivEXT when isAvailable() asks
    // an OpenGL ES context for its timestamp counter's bits, which every driver here has.
    static inline GetQueryiv testGetQueryiv = nullptr;

    // Frames whose queries may be outstanding at once: a result is read a frame or more
    // after its frame, once the driver says it is there, and a frame still without one when
    // the ring is full is given up.
    static constexpr int ringSize = 4;

    // A frame stopped and not yet taken: its queries are its slot's, by its index in the ring.
    struct Frame
    {
        quint64 tag = 0;
        qint64 startedNs = 0; // on `clock`, at start()
        qint64 time = -1;
        bool known = false;   // time holds the frame's measurement, or -1 when it has none
    };

    RenderTimer::TimerType type = RenderTimer::Trivial;
    // Started by every start(): the Trivial method's measurement.
    QElapsedTimer trivialTimer;
    // Started at construction: when each frame began, for the longest its GPU time can be.
    QElapsedTimer clock;
    GenQueries glGenQueries = nullptr;
    DeleteQueries glDeleteQueries = nullptr;
    BeginQuery glBeginQuery = nullptr;
    EndQuery glEndQuery = nullptr;
    GetQueryObjectui64v glGetQueryObjectui64v = nullptr;
    GetQueryObjectui64v glGetQueryObjectui64vEXT = nullptr;
    QueryCounter glQueryCounter = nullptr;
    // Made at setup(): two timestamps a slot (slot i: 2i and 2i + 1) for ARBTimerQuery, one
    // elapsed-time query a slot (slot i: i) for EXTTimerQuery.
    GLuint queries[2 * ringSize] = {};
    Frame frames[ringSize];
    int oldest = 0; // the slot of the oldest frame not taken
    int count = 0;  // frames stopped and not taken
    int current = 0; // the slot of the frame begun by start()
    // Set up on OpenGL ES, through GL_EXT_disjoint_timer_query: each result is checked
    // against GL_GPU_DISJOINT_EXT, read through glGetIntegerv (which tests may replace to
    // fake a disjoint GPU clock, as no driver gives one on demand).
    bool es = false;
    GetIntegerv glGetIntegerv = nullptr;
    // A frame has begun and not yet stopped; for EXTTimerQuery, its elapsed-time query runs.
    bool running = false;

    int queryCount() const;
    const GLuint *slotQueries(int slot) const;

    static RenderTimerPrivate *get(RenderTimer *timer) { return timer->d.get(); }
    // Trades two timers' whole state: queries, method and frames not yet taken. Each keeps
    // its own record, which tests watch.
    static void swap(RenderTimer *a, RenderTimer *b) { std::swap(*a->d, *b->d); }
};

#endif
