#include "timing/rendertimer.h"
#include "timing/rendertimer_p.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>

namespace {

constexpr GLenum glTimestamp = 0x8E28;     // GL_TIMESTAMP
constexpr GLenum glTimeElapsed = 0x88BF;   // GL_TIME_ELAPSED_EXT
constexpr GLenum glQueryResult = 0x8866;   // GL_QUERY_RESULT

// The timer whose elapsed-time query is running on this thread, and the last result read.
thread_local const RenderTimer *runningElapsedQuery = nullptr;
thread_local qint64 lastElapsed = 0;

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
    if (runningElapsedQuery == this)
        runningElapsedQuery = nullptr;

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
    if (runningElapsedQuery == this)
        runningElapsedQuery = nullptr; // its query goes now
    switch (type) {
    case ARBTimerQuery:
        d->glDeleteQueries(2, d->queries);
        break;
    case EXTTimerQuery:
        d->glDeleteQueries(1, d->queries);
        break;
    default:
        break;
    }
}

void RenderTimer::start()
{
    switch (d->type) {
    case Trivial:
        d->trivialTimer.start();
        break;
    case ARBTimerQuery:
        d->glQueryCounter(d->queries[0], glTimestamp);
        break;
    case EXTTimerQuery:
        d->sharesElapsedQuery = runningElapsedQuery != nullptr;
        if (!d->sharesElapsedQuery) {
            runningElapsedQuery = this;
            d->glBeginQuery(glTimeElapsed, d->queries[0]);
        }
        break;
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
        if (begin == 0 || end == 0)
            return -1;
        return qint64(end - begin);
    }
    case EXTTimerQuery: {
        if (d->sharesElapsedQuery || runningElapsedQuery != this)
            return lastElapsed; // the frame as the timer that runs the query measured it
        // Starts at 0 so that a driver that stores nothing reports 0, not stack garbage.
        GLuint64 elapsed = 0;
        d->glEndQuery(glTimeElapsed);
        d->glGetQueryObjectui64vEXT(d->queries[0], glQueryResult, &elapsed);
        runningElapsedQuery = nullptr;
        lastElapsed = qint64(elapsed);
        return lastElapsed;
    }
    default:
        return 0;
    }
}
