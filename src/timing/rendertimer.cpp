#include "timing/rendertimer.h"
#include "timing/rendertimer_p.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>

namespace {

constexpr GLenum glTimestamp = 0x8E28;     // GL_TIMESTAMP
constexpr GLenum glTimeElapsed = 0x88BF;   // GL_TIME_ELAPSED_EXT
constexpr GLenum glQueryResult = 0x8866;   // GL_QUERY_RESULT

// The elapsed-time query running on this thread. A context runs one at a time, so every
// timer started while it runs shares it, and the first of them to stop ends it. Plain values,
// no timer: a timer that goes while its query runs leaves it to the next one that stops here.
struct RunningElapsedQuery
{
    QOpenGLContext *context = nullptr; // compared, never used; null: none running
    GLuint query = 0;
    RenderTimerPrivate::EndQuery end = nullptr;
    RenderTimerPrivate::GetQueryObjectui64v read = nullptr;
    QElapsedTimer started;
};
thread_local RunningElapsedQuery runningElapsedQuery;
// The frame as the query that ended last on this thread measured it.
thread_local qint64 lastElapsed = 0;

// A GPU interval longer than the CPU waited for it, from start() to the end of stop(), is no
// measurement (llvmpipe's first elapsed-time query reads as the uptime).
qint64 checked(GLuint64 gpu, qint64 wall)
{
    return gpu <= GLuint64(wall) ? qint64(gpu) : -1;
}

template<typename Function>
bool resolve(QOpenGLContext *context, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(context->getProcAddress(name));
    return function != nullptr;
}

} // namespace

RenderTimer::RenderTimer(QObject *parent)
    : QObject(parent)
    , d(new RenderTimerPrivate)
{
}

// The query objects belong to a context that need not be current now: no GL call here.
RenderTimer::~RenderTimer() = default;

bool RenderTimer::isAvailable(TimerType type)
{
    if (type == Trivial)
        return true;
    if (type != ARBTimerQuery && type != EXTTimerQuery)
        return false;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return false;
    if (type == ARBTimerQuery) {
        const QSurfaceFormat format = context->format();
        const bool atLeast32 = format.majorVersion() > 3
                || (format.majorVersion() == 3 && format.minorVersion() >= 2);
        return atLeast32 && context->hasExtension(QByteArrayLiteral("GL_ARB_timer_query"));
    }
    return context->hasExtension(QByteArrayLiteral("GL_EXT_timer_query"));
}

RenderTimer::TimerType RenderTimer::optimalTimerType()
{
    for (TimerType candidate : {ARBTimerQuery, EXTTimerQuery}) {
        if (isAvailable(candidate))
            return candidate;
    }
    return Trivial;
}

void RenderTimer::setup(TimerType type)
{
    if (type == Automatic)
        type = optimalTimerType();
    d->type = type;

    if (type != ARBTimerQuery && type != EXTTimerQuery)
        return;

    // A query method asked for explicitly on a context that cannot resolve its entry
    // points measures with the CPU clock rather than call through a null pointer.
    QOpenGLContext *context = QOpenGLContext::currentContext();
    bool resolved = context
            && resolve(context, "glGenQueries", d->glGenQueries)
            && resolve(context, "glDeleteQueries", d->glDeleteQueries);
    if (type == ARBTimerQuery) {
        resolved = resolved
                && resolve(context, "glGetQueryObjectui64v", d->glGetQueryObjectui64v)
                && resolve(context, "glQueryCounter", d->glQueryCounter);
    } else {
        resolved = resolved
                && resolve(context, "glBeginQuery", d->glBeginQuery)
                && resolve(context, "glEndQuery", d->glEndQuery)
                && resolve(context, "glGetQueryObjectui64vEXT", d->glGetQueryObjectui64vEXT);
    }
    if (!resolved) {
        d->type = Trivial;
        return;
    }
    d->glGenQueries(type == ARBTimerQuery ? 2 : 1, d->queries);
}

void RenderTimer::teardown()
{
    teardown(d->type);
}

void RenderTimer::teardown(TimerType type)
{
    switch (type) {
    case ARBTimerQuery:
        d->glDeleteQueries(2, d->queries);
        break;
    case EXTTimerQuery: {
        // Deleted while it runs, the query would stay active: it ends first.
        RunningElapsedQuery &running = runningElapsedQuery;
        if (running.context && running.context == QOpenGLContext::currentContext()
                && running.query == d->queries[0]) {
            running.end(glTimeElapsed);
            running = RunningElapsedQuery();
        }
        d->glDeleteQueries(1, d->queries);
        break;
    }
    default:
        break;
    }
}

void RenderTimer::start()
{
    d->trivialTimer.start();
    switch (d->type) {
    case ARBTimerQuery:
        d->glQueryCounter(d->queries[0], glTimestamp);
        break;
    case EXTTimerQuery: {
        RunningElapsedQuery &running = runningElapsedQuery;
        QOpenGLContext *context = QOpenGLContext::currentContext();
        if (running.context == context && context)
            break; // another timer's query measures this frame
        // One noted for another context is that context's own business.
        running.context = context;
        running.query = d->queries[0];
        running.end = d->glEndQuery;
        running.read = d->glGetQueryObjectui64vEXT;
        running.started = d->trivialTimer;
        d->glBeginQuery(glTimeElapsed, d->queries[0]);
        break;
    }
    default:
        break;
    }
}

qint64 RenderTimer::stop()
{
    switch (d->type) {
    case Trivial:
        // Without a context there is no GPU work of ours to wait for.
        if (QOpenGLContext::currentContext())
            glFinish();
        // A stop with no start before it has nothing to measure.
        return d->trivialTimer.isValid() ? d->trivialTimer.nsecsElapsed() : 0;
    case ARBTimerQuery: {
        GLuint64 begin = 0;
        GLuint64 end = 0;
        d->glQueryCounter(d->queries[1], glTimestamp);
        d->glGetQueryObjectui64v(d->queries[0], glQueryResult, &begin);
        d->glGetQueryObjectui64v(d->queries[1], glQueryResult, &end);
        const qint64 wall = d->trivialTimer.nsecsElapsed();
        if (begin == 0 || end == 0)
            return -1;
        // An end before the begin passes as it is: a negative time shows itself.
        return end < begin ? qint64(end - begin) : checked(end - begin, wall);
    }
    case EXTTimerQuery: {
        RunningElapsedQuery &running = runningElapsedQuery;
        if (!running.context || running.context != QOpenGLContext::currentContext())
            return lastElapsed; // ended by another timer of this frame
        // Starts above any possible time: a driver that stores nothing reports a failure.
        GLuint64 elapsed = ~GLuint64(0);
        running.end(glTimeElapsed);
        running.read(running.query, glQueryResult, &elapsed);
        lastElapsed = checked(elapsed, running.started.nsecsElapsed());
        running = RunningElapsedQuery();
        return lastElapsed;
    }
    default:
        return 0;
    }
}
