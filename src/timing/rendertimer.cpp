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
constexpr GLenum glQueryResultAvailable = 0x8867; // GL_QUERY_RESULT_AVAILABLE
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

// A GPU interval longer than the CPU clock ran from the frame's start() to the reading of its
// result is no measurement (llvmpipe's first elapsed-time query reads as the uptime).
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
    d->clock.start();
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
    d->oldest = 0;
    d->count = 0;
    d->current = 0;
    if (type != ARBTimerQuery && type != EXTTimerQuery)
        return;
    // A query method asked for explicitly on a context that cannot resolve its entry
    // points measures with the CPU clock rather than call through a null pointer.
    if (!resolveEntryPoints(d.get(), type)) {
        d->type = Trivial;
        return;
    }
    d->glGenQueries(d->queryCount(), d->queries);
    // Clears what the flag held before this timer's first frame.
    if (d->es)
        disjoint(d.get());
}

void RenderTimer::teardown()
{
    teardown(d->type);
}

// The frames not taken go with their queries.
void RenderTimer::teardown(TimerType type)
{
    switch (type) {
    case ARBTimerQuery:
        d->glDeleteQueries(2 * RenderTimerPrivate::ringSize, d->queries);
        break;
    case EXTTimerQuery:
        // Deleted while it runs, the query would stay active: it ends first.
        if (d->running)
            d->glEndQuery(glTimeElapsed);
        d->glDeleteQueries(RenderTimerPrivate::ringSize, d->queries);
        break;
    default:
        break;
    }
    d->running = false;
    d->count = 0;
}

int RenderTimerPrivate::queryCount() const
{
    return type == RenderTimer::ARBTimerQuery ? 2 * ringSize : type == RenderTimer::EXTTimerQuery ? ringSize : 0;
}

const GLuint *RenderTimerPrivate::slotQueries(int slot) const
{
    return type == RenderTimer::ARBTimerQuery ? &queries[2 * slot] : &queries[slot];
}

namespace {

// Makes room for one more frame: with the ring full, the oldest untaken frame goes.
int nextSlot(RenderTimerPrivate *d)
{
    if (d->count == RenderTimerPrivate::ringSize) {
        d->oldest = (d->oldest + 1) % RenderTimerPrivate::ringSize;
        --d->count;
    }
    return (d->oldest + d->count) % RenderTimerPrivate::ringSize;
}

// Whether every query of the slot has its result, asked without waiting.
bool available(const RenderTimerPrivate *d, int slot)
{
    const GLuint *queries = d->slotQueries(slot);
    const RenderTimerPrivate::GetQueryObjectui64v get =
            d->type == RenderTimer::ARBTimerQuery ? d->glGetQueryObjectui64v : d->glGetQueryObjectui64vEXT;
    for (int i = 0, n = d->type == RenderTimer::ARBTimerQuery ? 2 : 1; i < n; ++i) {
        GLuint64 ready = 0;
        get(queries[i], glQueryResultAvailable, &ready);
        if (!ready)
            return false;
    }
    return true;
}

// The measurement of a slot whose results are all there.
qint64 readResult(const RenderTimerPrivate *d, int slot)
{
    const GLuint *queries = d->slotQueries(slot);
    const qint64 wall = d->clock.nsecsElapsed() - d->frames[slot].startedNs;
    if (d->type == RenderTimer::ARBTimerQuery) {
        GLuint64 begin = 0;
        GLuint64 end = 0;
        d->glGetQueryObjectui64v(queries[0], glQueryResult, &begin);
        d->glGetQueryObjectui64v(queries[1], glQueryResult, &end);
        if (begin == 0 || end == 0)
            return -1;
        // An end before the begin passes as it is: a negative time shows itself.
        return end < begin ? qint64(end - begin) : checked(end - begin, wall);
    }
    // Starts above any possible time: a driver that stores nothing reports a failure.
    GLuint64 elapsed = ~GLuint64(0);
    d->glGetQueryObjectui64vEXT(queries[0], glQueryResult, &elapsed);
    return checked(elapsed, wall);
}

} // namespace

void RenderTimer::start()
{
    d->trivialTimer.start();
    if (d->type != ARBTimerQuery && d->type != EXTTimerQuery)
        return;
    // A second start() of the same frame begins nothing new: an elapsed-time query never
    // nests, and the timestamps' begin is taken again.
    if (!d->running) {
        d->current = nextSlot(d.get());
        d->running = true;
        if (d->type == EXTTimerQuery)
            d->glBeginQuery(glTimeElapsed, d->slotQueries(d->current)[0]);
    }
    d->frames[d->current].startedNs = d->clock.nsecsElapsed();
    if (d->type == ARBTimerQuery)
        d->glQueryCounter(d->slotQueries(d->current)[0], glTimestamp);
}

void RenderTimer::stop(quint64 tag)
{
    const bool query = d->type == ARBTimerQuery || d->type == EXTTimerQuery;
    const bool began = d->running;
    const int slot = query && began ? d->current : nextSlot(d.get());
    RenderTimerPrivate::Frame &frame = d->frames[slot];
    frame.tag = tag;
    frame.known = true;
    d->running = false;
    switch (d->type) {
    case Trivial:
        // Without a context there is no GPU work of ours to wait for.
        if (QOpenGLContext *context = QOpenGLContext::currentContext())
            context->functions()->glFinish();
        // A stop with no start before it has nothing to measure.
        frame.time = d->trivialTimer.isValid() ? d->trivialTimer.nsecsElapsed() : 0;
        break;
    case ARBTimerQuery:
    case EXTTimerQuery:
        frame.time = -1; // nothing began
        if (!began)
            break;
        frame.known = false;
        if (d->type == ARBTimerQuery)
            d->glQueryCounter(d->slotQueries(slot)[1], glTimestamp);
        else
            d->glEndQuery(glTimeElapsed);
        break;
    default:
        frame.time = 0;
        break;
    }
    ++d->count;
    // With the ring full, the oldest frame has had its chance: if its result is not there
    // now, it never counts, and its slot is free for the next frame.
    if (d->count == RenderTimerPrivate::ringSize) {
        RenderTimerPrivate::Frame &oldest = d->frames[d->oldest];
        if (!oldest.known && !available(d.get(), d->oldest)) {
            oldest.time = -1;
            oldest.known = true;
        }
    }
}

bool RenderTimer::takeTime(qint64 *time, quint64 *tag)
{
    if (d->count == 0)
        return false;
    RenderTimerPrivate::Frame &frame = d->frames[d->oldest];
    if (!frame.known) {
        if (!available(d.get(), d->oldest))
            return false;
        frame.time = readResult(d.get(), d->oldest);
        frame.known = true;
        // The GPU's clock jumped since the last read: no frame outstanding across it counts.
        if (d->es && disjoint(d.get())) {
            for (int i = 0; i < d->count; ++i) {
                RenderTimerPrivate::Frame &outstanding = d->frames[(d->oldest + i) % RenderTimerPrivate::ringSize];
                if (i == 0 || !outstanding.known) {
                    outstanding.time = -1;
                    outstanding.known = true;
                }
            }
        }
    }
    *time = frame.time;
    if (tag)
        *tag = frame.tag;
    d->oldest = (d->oldest + 1) % RenderTimerPrivate::ringSize;
    --d->count;
    return true;
}
