#ifndef TVX_RENDERTIMER_P_H
#define TVX_RENDERTIMER_P_H

#include "timing/rendertimer.h"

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

    static RenderTimerPrivate *get(RenderTimer *timer) { return timer->d.get(); }
};

#endif
