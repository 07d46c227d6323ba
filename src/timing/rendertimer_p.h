#ifndef TVX_RENDERTIMER_P_H
#define TVX_RENDERTIMER_P_H

#include "rendertimer.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/qopengl.h>

// The render timer's state: the method in force, its clock, the query entry points
// resolved at setup() and the query objects made there.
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

    RenderTimer::TimerType type = RenderTimer::Trivial;
    // Started by every start(): the Trivial method's measurement, and for the query methods
    // the longest a frame's GPU time can be.
    QElapsedTimer trivialTimer;
    GenQueries glGenQueries = nullptr;
    DeleteQueries glDeleteQueries = nullptr;
    BeginQuery glBeginQuery = nullptr;
    EndQuery glEndQuery = nullptr;
    GetQueryObjectui64v glGetQueryObjectui64v = nullptr;
    GetQueryObjectui64v glGetQueryObjectui64vEXT = nullptr;
    QueryCounter glQueryCounter = nullptr;
    GLuint queries[2] = {0, 0};
    // Set up on OpenGL ES, through GL_EXT_disjoint_timer_query: each result is checked
    // against GL_GPU_DISJOINT_EXT, read through glGetIntegerv (which tests may replace to
    // fake a disjoint GPU clock, as no driver gives one on demand).
    bool es = false;
    GetIntegerv glGetIntegerv = nullptr;
    // An elapsed-time query of this timer's has begun and not yet ended.
    bool running = false;

    static RenderTimerPrivate *get(RenderTimer *timer) { return timer->d.get(); }
};

#endif
