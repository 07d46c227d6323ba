// A RenderTimer is owned by whoever measures with it (a rendering times item's registration
// with its window's timing), constructed and destroyed on the GUI thread without any OpenGL call, and used by
// one thread at a time, the one that renders, with the context its queries were made in
// current. It keeps no state outside its private record: the owner sees to it that a context
// runs one elapsed-time query at a time.
#include "rendertimer.h"
#include "rendertimer_p.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QSurfaceFormat>

namespace {

constexpr GLenum glTimestamp = 0x8E28;     // GL_TIMESTAMP
constexpr GLenum glTimeElapsed = 0x88BF;   // GL_TIME_ELAPSED_EXT
constexpr GLenum glQueryResult = 0x8866;   // GL_QUERY_RESULT
constexpr GLenum glQueryCounterBits = 0x8864; // GL_QUERY_COUNTER_BITS_EXT
constexpr GLenum glGpuDisjoint = 0x8FBB;   // GL_GPU_DISJOINT_EXT

struct TimerTypeName
{
    RenderTimer::TimerType type;
    const char *name;
    const char *shortName;
};

constexpr TimerTypeName timerTypeNames[] = {
    {RenderTimer::Trivial, "CPU + glFinish", "glFinish"},
    {RenderTimer::ARBTimerQuery, "ARB timer query", "ARB"},
    {RenderTimer::EXTTimerQuery, "EXT timer query", "EXT"},
};

const TimerTypeName *namesOf(RenderTimer::TimerType type)
{
    for (const TimerTypeName &names : timerTypeNames) {
        if (names.type == type)
            return &names;
    }
    return nullptr;
}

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

// The entry points `type` needs, from the current context; false if any is missing. On
// OpenGL ES they are GL_EXT_disjoint_timer_query's, by their own names: ES 2.0 has no core
// query functions, and a driver need not answer the desktop names.
bool resolveEntryPoints(RenderTimerPrivate *d, RenderTimer::TimerType type)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return false;
    d->es = context->isOpenGLES();
    if (d->es) {
        if (!resolve(context, "glGenQueriesEXT", d->glGenQueries)
                || !resolve(context, "glDeleteQueriesEXT", d->glDeleteQueries)
                || !resolve(context, "glGetIntegerv", d->glGetIntegerv))
            return false;
        switch (type) {
        case RenderTimer::ARBTimerQuery:
            return resolve(context, "glGetQueryObjectui64vEXT", d->glGetQueryObjectui64v)
                    && resolve(context, "glQueryCounterEXT", d->glQueryCounter);
        case RenderTimer::EXTTimerQuery:
            return resolve(context, "glBeginQueryEXT", d->glBeginQuery)
                    && resolve(context, "glEndQueryEXT", d->glEndQuery)
                    && resolve(context, "glGetQueryObjectui64vEXT", d->glGetQueryObjectui64vEXT);
        default:
            return false;
        }
    }
    if (!resolve(context, "glGenQueries", d->glGenQueries)
            || !resolve(context, "glDeleteQueries", d->glDeleteQueries))
        return false;
    switch (type) {
    case RenderTimer::ARBTimerQuery:
        return resolve(context, "glGetQueryObjectui64v", d->glGetQueryObjectui64v)
                && resolve(context, "glQueryCounter", d->glQueryCounter);
    case RenderTimer::EXTTimerQuery:
        return resolve(context, "glBeginQuery", d->glBeginQuery)
                && resolve(context, "glEndQuery", d->glEndQuery)
                && resolve(context, "glGetQueryObjectui64vEXT", d->glGetQueryObjectui64vEXT);
    default:
        return false;
    }
}

// Whether the GPU's clock was disturbed since the last read (which clears the flag): the
// time measured across it means nothing.
bool disjoint(const RenderTimerPrivate *d)
{
    GLint disjoint = 0;
    d->glGetIntegerv(glGpuDisjoint, &disjoint);
    return disjoint != 0;
}

// OpenGL ES: both methods need GL_EXT_disjoint_timer_query; timestamps also need a
// timestamp counter with bits, which the extension lets a driver leave at 0.
bool isAvailableOnEs(QOpenGLContext *context, RenderTimer::TimerType type)
{
    if (!context->hasExtension(QByteArrayLiteral("GL_EXT_disjoint_timer_query")))
        return false;
    if (type == RenderTimer::EXTTimerQuery)
        return true;
    RenderTimerPrivate::GetQueryiv getQueryiv = RenderTimerPrivate::testGetQueryiv;
    if (!getQueryiv && !resolve(context, "glGetQueryivEXT", getQueryiv))
        return false;
    GLint bits = 0;
    getQueryiv(glTimestamp, glQueryCounterBits, &bits);
    return bits > 0;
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
    if (context->isOpenGLES())
        return isAvailableOnEs(context, type);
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

bool RenderTimer::isSoftwareRenderer(const QString &renderer)
{
    static const QRegularExpression software(
            QStringLiteral("llvmpipe"                      // Mesa's LLVM-compiled rasterizer (Xvfb's, most containers')
                           "|softpipe"                     // Mesa's reference rasterizer
                           "|swrast|software rasterizer"   // Mesa's classic software driver, by its name or its renderer's
                           "|\\bswr\\b"                    // Mesa's OpenSWR, "SWR (LLVM ...)": the word, not letters in one
                           "|swiftshader"                  // Google's, alone or under ANGLE
                           "|gdi generic"                  // Windows' own OpenGL 1.1
                           "|basic render driver"          // Windows' WARP under ANGLE, "Microsoft Basic Render Driver"
                           "|apple software renderer"),    // macOS's fallback renderer
            QRegularExpression::CaseInsensitiveOption);
    return software.match(renderer).hasMatch();
}

QString RenderTimer::displayName(TimerType type)
{
    const TimerTypeName *names = namesOf(type);
    return names ? QString::fromLatin1(names->name) : QStringLiteral("automatic");
}

QString RenderTimer::shortDisplayName(TimerType type)
{
    const TimerTypeName *names = namesOf(type);
    return names ? QString::fromLatin1(names->shortName) : QString();
}

void RenderTimer::setup(TimerType type)
{
    if (type == Automatic)
        type = optimalTimerType();
    d->type = type;
    d->running = false;
    d->es = false;
    if (type != ARBTimerQuery && type != EXTTimerQuery)
        return;
    // A query method asked for explicitly on a context that cannot resolve its entry
    // points measures with the CPU clock rather than call through a null pointer.
    if (!resolveEntryPoints(d.get(), type)) {
        d->type = Trivial;
        return;
    }
    d->glGenQueries(type == ARBTimerQuery ? 2 : 1, d->queries);
    // Clears what the flag held before this timer's first frame.
    if (d->es)
        disjoint(d.get());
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
    case EXTTimerQuery:
        // Deleted while it runs, the query would stay active: it ends first.
        if (d->running)
            d->glEndQuery(glTimeElapsed);
        d->running = false;
        d->glDeleteQueries(1, d->queries);
        break;
    default:
        break;
    }
}

void RenderTimer::start()
{
    // The Trivial method's measurement, and for the query methods the longest a frame's GPU
    // time can be.
    d->trivialTimer.start();
    switch (d->type) {
    case ARBTimerQuery:
        d->glQueryCounter(d->queries[0], glTimestamp);
        break;
    case EXTTimerQuery:
        if (!d->running)
            d->glBeginQuery(glTimeElapsed, d->queries[0]);
        d->running = true;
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
        if (QOpenGLContext *context = QOpenGLContext::currentContext())
            context->functions()->glFinish();
        // A stop with no start before it has nothing to measure.
        return d->trivialTimer.isValid() ? d->trivialTimer.nsecsElapsed() : 0;
    case ARBTimerQuery: {
        GLuint64 begin = 0;
        GLuint64 end = 0;
        d->glQueryCounter(d->queries[1], glTimestamp);
        d->glGetQueryObjectui64v(d->queries[0], glQueryResult, &begin);
        d->glGetQueryObjectui64v(d->queries[1], glQueryResult, &end);
        const qint64 wall = d->trivialTimer.nsecsElapsed();
        if ((d->es && disjoint(d.get())) || begin == 0 || end == 0)
            return -1;
        // An end before the begin passes as it is: a negative time shows itself.
        return end < begin ? qint64(end - begin) : checked(end - begin, wall);
    }
    case EXTTimerQuery: {
        if (!d->running)
            return -1; // nothing began
        d->running = false;
        // Starts above any possible time: a driver that stores nothing reports a failure.
        GLuint64 elapsed = ~GLuint64(0);
        d->glEndQuery(glTimeElapsed);
        d->glGetQueryObjectui64vEXT(d->queries[0], glQueryResult, &elapsed);
        if (d->es && disjoint(d.get()))
            return -1;
        return checked(elapsed, d->trivialTimer.nsecsElapsed());
    }
    default:
        return 0;
    }
}
