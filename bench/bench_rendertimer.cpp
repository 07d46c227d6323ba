// RenderTimer::start + stop for each method in a real Mesa context, against the same
// OpenGL calls made directly.
#include "benchmain.h"
#include "benchglcontext.h"

#include "rendertimer.h"
#include "rendertimer_p.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QOpenGLFunctions>

namespace {

constexpr GLenum glTimestamp = 0x8E28;
constexpr GLenum glTimeElapsed = 0x88BF;
constexpr GLenum glQueryResult = 0x8866;

// Callers must return at once when this is false: the skip is already recorded, and neither a
// timer nor a query may be used without a current context that offers the method.
bool prepare(benchmark::State &state, RenderTimer::TimerType type)
{
    // This comes first because instance() also makes the context current on this thread, so the
    // availability test below asks about that context.
    if (!TVXBenchGLContext::instance()) {
        state.SkipWithError("no OpenGL context");
        return false;
    }
    if (!RenderTimer::isAvailable(type)) {
        state.SkipWithError("timing method not offered by this context");
        return false;
    }
    return true;
}

// Setup and teardown stay outside the timed loop, so an iteration holds one start, one stop and
// the collection of results.
void startStop(benchmark::State &state, RenderTimer::TimerType type)
{
    if (!prepare(state, type))
        return;
    RenderTimer timer;
    timer.setup(type);
    for (auto _ : state) {
        timer.start();
        timer.stop();
        qint64 time = 0;
        // Takes whatever results are ready, possibly none or several in one iteration, so that
        // finished timings do not pile up in the timer.
        while (timer.takeTime(&time))
            benchmark::DoNotOptimize(time);
    }
    timer.teardown();
}

// The floor: the calls the method needs, through entry points resolved the same way.
void directCalls(benchmark::State &state, RenderTimer::TimerType type)
{
    // The same gate as in startStop, so a method and its floor are skipped under the same
    // conditions.
    if (!prepare(state, type))
        return;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    const auto gen = reinterpret_cast<RenderTimerPrivate::GenQueries>(context->getProcAddress("glGenQueries"));
    const auto del = reinterpret_cast<RenderTimerPrivate::DeleteQueries>(context->getProcAddress("glDeleteQueries"));
    const auto counter = reinterpret_cast<RenderTimerPrivate::QueryCounter>(context->getProcAddress("glQueryCounter"));
    const auto result = reinterpret_cast<RenderTimerPrivate::GetQueryObjectui64v>(context->getProcAddress("glGetQueryObjectui64v"));
    const auto resultExt = reinterpret_cast<RenderTimerPrivate::GetQueryObjectui64v>(context->getProcAddress("glGetQueryObjectui64vEXT"));
    const auto begin = reinterpret_cast<RenderTimerPrivate::BeginQuery>(context->getProcAddress("glBeginQuery"));
    const auto end = reinterpret_cast<RenderTimerPrivate::EndQuery>(context->getProcAddress("glEndQuery"));
    QOpenGLFunctions *gl = context->functions();
    GLuint queries[2] = {0, 0};
    // Trivial reads a clock and needs no query objects; the same condition guards the deletion
    // after the loop.
    if (type != RenderTimer::Trivial)
        gen(2, queries);

    QElapsedTimer clock;
    for (auto _ : state) {
        GLuint64 a = 0;
        GLuint64 b = 0;
        switch (type) {
        case RenderTimer::Trivial:
            clock.start();
            gl->glFinish();
            a = GLuint64(clock.nsecsElapsed());
            break;
        case RenderTimer::ARBTimerQuery:
            counter(queries[0], glTimestamp);
            counter(queries[1], glTimestamp);
            // Asking for the result itself, without first asking whether it is available, makes
            // the call wait until the GPU has passed the timestamp.
            result(queries[0], glQueryResult, &a);
            result(queries[1], glQueryResult, &b);
            break;
        // Among the registered types only EXTTimerQuery arrives here. One query spans begin to
        // end, so queries[1] is unused and b stays 0.
        default:
            begin(glTimeElapsed, queries[0]);
            end(glTimeElapsed);
            resultExt(queries[0], glQueryResult, &a);
            break;
        }
        // Keeps the compiler from dropping the reads whose values nothing else uses.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    if (type != RenderTimer::Trivial)
        del(2, queries);
}

} // namespace

void tvxRegisterBenchmarks()
{
    // Creates the context before any benchmark runs, so that the driver it records is in the
    // benchmark context when results are written.
    TVXBenchGLContext::instance();
    for (const auto type : {RenderTimer::Trivial, RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery}) {
        const std::string name = "/" + tvxTimerTypeName(type);
        benchmark::RegisterBenchmark(("RenderTimer" + name).c_str(), startStop, type)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("RenderTimerFloor" + name).c_str(), directCalls, type)->Unit(benchmark::kMicrosecond);
    }
}
