// What the per-frame path allocates: RenderTimer::start + stop called directly, and
// RenderingTimes' onBeforeRendering and onAfterRendering over real frames. Every allocation
// in the process goes through the counting operator new and malloc below; only those made
// on the rendering thread inside the item's handlers are counted.
#include "benchmain.h"
#include "benchglcontext.h"
#include "benchscene.h"

#include "framestages.h"

#include "graphmodel.h"
#include "renderingtimes.h"
#include "rendertimer.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include <dlfcn.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

// Who made an allocation, from the shared object its caller lies in: this executable (the
// module's classes are linked in statically), Qt, or anything else (the OpenGL driver).
enum Origin { FromModule, FromQt, FromDriver, OriginCount };

// Per thread: whether allocations are being counted, and how many each origin made. Plain
// data in static thread-local storage, so that reading it allocates nothing.
struct AllocationCount
{
    bool counting;
    long made[OriginCount];
};
__thread AllocationCount t_allocations;

Origin originOf(void *caller)
{
    Dl_info info;
    if (!dladdr(caller, &info) || !info.dli_fname)
        return FromDriver;
    static const void *executableBase = [] {
        Dl_info self;
        return dladdr(reinterpret_cast<void *>(&originOf), &self) ? self.dli_fbase : nullptr;
    }();
    if (info.dli_fbase == executableBase)
        return FromModule;
    return std::strstr(info.dli_fname, "libQt5") ? FromQt : FromDriver;
}

void countAllocation(void *caller)
{
    if (!t_allocations.counting)
        return;
    // dladdr must not count itself.
    t_allocations.counting = false;
    ++t_allocations.made[originOf(caller)];
    t_allocations.counting = true;
}

} // namespace

#define TVX_COUNT_ALLOCATION() countAllocation(__builtin_return_address(0))

void *operator new(size_t size)
{
    TVX_COUNT_ALLOCATION();
    if (void *p = __libc_malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size)
{
    TVX_COUNT_ALLOCATION();
    if (void *p = __libc_malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    TVX_COUNT_ALLOCATION();
    return __libc_malloc(size ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    TVX_COUNT_ALLOCATION();
    return __libc_malloc(size ? size : 1);
}
void *operator new(size_t size, std::align_val_t alignment)
{
    TVX_COUNT_ALLOCATION();
    if (void *p = __libc_memalign(size_t(alignment), size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size, std::align_val_t alignment)
{
    TVX_COUNT_ALLOCATION();
    if (void *p = __libc_memalign(size_t(alignment), size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, size_t) noexcept { __libc_free(p); }
void operator delete(void *p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { __libc_free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { __libc_free(p); }

extern "C" {
void *malloc(size_t size) noexcept
{
    TVX_COUNT_ALLOCATION();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) noexcept
{
    TVX_COUNT_ALLOCATION();
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, size_t size) noexcept
{
    TVX_COUNT_ALLOCATION();
    return __libc_realloc(pointer, size);
}
void *memalign(size_t alignment, size_t size) noexcept
{
    TVX_COUNT_ALLOCATION();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    TVX_COUNT_ALLOCATION();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **result, size_t alignment, size_t size) noexcept
{
    TVX_COUNT_ALLOCATION();
    *result = __libc_memalign(alignment, size);
    return *result ? 0 : ENOMEM;
}
void free(void *pointer) noexcept
{
    __libc_free(pointer);
}
}

namespace {

// Allocations made on this thread between begin() and end(), summed over many windows.
class Tally
{
public:
    void begin()
    {
        std::copy(std::begin(t_allocations.made), std::end(t_allocations.made), m_start);
        t_allocations.counting = true;
    }
    void end()
    {
        t_allocations.counting = false;
        for (int i = 0; i < OriginCount; ++i)
            made[i] += t_allocations.made[i] - m_start[i];
    }

    long made[OriginCount] = {};

private:
    long m_start[OriginCount] = {};
};

void startStop(benchmark::State &state, RenderTimer::TimerType type)
{
    if (!TVXBenchGLContext::instance() || !RenderTimer::isAvailable(type)) {
        state.SkipWithError("timing method not offered by this context");
        return;
    }
    const int calls = tvxBenchQuick() ? 100 : 10000;
    RenderTimer timer;
    timer.setup(type);
    timer.start();
    timer.stop();
    Tally tally;
    for (auto _ : state) {
        tally.begin();
        for (int i = 0; i < calls; ++i) {
            timer.start();
            timer.stop();
            qint64 time = 0;
            while (timer.takeTime(&time))
                benchmark::DoNotOptimize(time);
        }
        tally.end();
    }
    timer.teardown();
    const double n = calls * double(state.iterations());
    state.counters["module_per_call"] = (tally.made[FromModule] + tally.made[FromQt]) / n;
    state.counters["driver_per_call"] = tally.made[FromDriver] / n;
    state.SetLabel("module_per_call==0");
}

// What Qt's own delivery of a qint64 signal to the GUI thread allocates, for comparison:
// the item emits frameRendered that way.
class Reference : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void measured(qint64 value);
};

// Brackets the item's two per-frame handlers on the rendering thread: its halves are connected
// to the window's signals before and after the item connects its own.
class HandlerProbe : public QObject
{
public:
    HandlerProbe(TVXBenchScene *scene, int warmup, int frames)
        : m_scene(scene)
        , m_warmup(warmup)
        , m_frames(frames)
    {
        QQuickWindow *window = scene->window();
        connect(window, &QQuickWindow::beforeRendering, this, [this] { if (active()) before.begin(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterRendering, this, [this] { if (active()) after.begin(); }, Qt::DirectConnection);
        connect(&m_reference, &Reference::measured, this, [](qint64) {});
    }

    // Call once the item has made its connections.
    void close()
    {
        QQuickWindow *window = m_scene->window();
        connect(window, &QQuickWindow::beforeRendering, this, [this] { if (active()) before.end(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterRendering, this, [this] {
            // Emitted in the warm-up too: Qt's first queued emission caches the argument types.
            const bool counted = active();
            if (counted) {
                after.end();
                reference.begin();
            }
            Q_EMIT m_reference.measured(42);
            if (counted)
                reference.end();
        }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, [this] { onSwapped(); }, Qt::DirectConnection);
    }

    bool done() const { return m_done.load(std::memory_order_acquire); }

    Tally before;
    Tally after;
    Tally reference;

private:
    bool active() const { return m_swaps >= m_warmup && m_swaps < m_warmup + m_frames; }

    void onSwapped()
    {
        if (++m_swaps == m_warmup + m_frames) {
            m_done.store(true, std::memory_order_release);
            m_scene->wake();
        }
    }

    TVXBenchScene *m_scene;
    const int m_warmup;
    const int m_frames;
    int m_swaps = 0;
    Reference m_reference;
    std::atomic<bool> m_done{false};
};

// The overlay's binding on the graph: QML holds a copy of the image, so appends detach.
constexpr char bindingQml[] = R"(
import QtQml 2.15
QtObject { property var image: renderingTimes.graphModel.image }
)";

void frames(benchmark::State &state, bool bound)
{
    const int warmup = tvxBenchQuick() ? 5 : 30;
    const int frames = tvxBenchQuick() ? 10 : 600;
    for (auto _ : state) {
        TVXBenchScene scene;
        if (!scene.isValid()) {
            state.SkipWithError("the demo scene did not load");
            return;
        }
        HandlerProbe probe(&scene, warmup, frames);
        std::unique_ptr<TVXRenderingTimes> item(new TVXRenderingTimes);
        item->setParentItem(scene.window()->contentItem());
        probe.close();

        std::unique_ptr<QQmlContext> context;
        std::unique_ptr<QObject> binding;
        if (bound) {
            context.reset(new QQmlContext(scene.engine()->rootContext()));
            context->setContextProperty(QStringLiteral("renderingTimes"), item.get());
            QQmlComponent component(scene.engine());
            component.setData(bindingQml, QUrl());
            binding.reset(component.create(context.get()));
        }

        const bool finished = scene.run([&] { return probe.done(); }, 120000);
        scene.window()->hide();
        binding.reset();
        item.reset();
        if (!finished) {
            state.SkipWithError("the window stopped producing frames");
            return;
        }
        const double n = frames;
        // The module's share: what its handlers allocate, directly or through Qt, beyond
        // what Qt's delivery of a queued signal allocates anyway.
        const long module = probe.before.made[FromModule] + probe.after.made[FromModule]
                + probe.before.made[FromQt] + probe.after.made[FromQt] - probe.reference.made[FromQt];
        state.counters["module_per_frame"] = module / n;
        state.counters["driver_per_frame"] = (probe.before.made[FromDriver] + probe.after.made[FromDriver]) / n;
        state.counters["qt_queued_signal"] = probe.reference.made[FromQt] / n;
    }
    // With the graph bound, under the basic loop the graph's appends run inside
    // afterRendering: each detaches the image that QML holds, and the binding reads it again.
    if (!bound)
        state.SetLabel("module_per_frame==0");
}

// The frame stage recorder through what a frame brings it, on a window that is never shown: the
// GUI thread idling and waking, the update request, the window's signals of a frame and the
// record through the ring, all on this thread.
void stageSignals(benchmark::State &state)
{
    const int frames = tvxBenchQuick() ? 10 : 10000;
    for (auto _ : state) {
        QQuickWindow window;
        FrameStages stages(&window);
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        QObject receiver;
        QEvent event(QEvent::User);
        QEvent update(QEvent::UpdateRequest);
        Tally tally;
        for (int i = 0; i < frames + 10; ++i) {
            // The first frames set up what lasts: the connection made at the first synchronisation.
            if (i == 10)
                tally.begin();
            Q_EMIT dispatcher->aboutToBlock();
            QCoreApplication::sendEvent(&receiver, &event);
            Q_EMIT dispatcher->awake();
            QCoreApplication::sendEvent(&window, &update);
            Q_EMIT window.afterAnimating();
            Q_EMIT window.beforeSynchronizing();
            Q_EMIT window.afterSynchronizing();
            Q_EMIT window.beforeRendering();
            Q_EMIT window.afterRendering();
            Q_EMIT window.frameSwapped();
        }
        tally.end();
        if (stages.frameCount() < frames) {
            state.SkipWithError("the recorder did not complete the frames");
            return;
        }
        state.counters["module_per_frame"] = double(tally.made[FromModule] + tally.made[FromQt]) / frames;
    }
    state.SetLabel("module_per_frame==0");
}

} // namespace

void tvxRegisterBenchmarks()
{
    benchmark::AddCustomContext("scene", TVXBenchScene::sceneFile().toStdString());
    qmlRegisterAnonymousType<TVXGraphModel>("Bench.PerformanceMetrics", 1);
    TVXBenchGLContext::instance();
    for (const auto type : {RenderTimer::Trivial, RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery})
        benchmark::RegisterBenchmark(("Allocations/startstop/" + tvxTimerTypeName(type)).c_str(), startStop, type)->Iterations(1);
    const std::string loop = "/" + tvxRenderLoop().toStdString();
    benchmark::RegisterBenchmark(("Allocations/frames" + loop).c_str(), frames, false)->Iterations(1);
    benchmark::RegisterBenchmark(("Allocations/frames" + loop + "/graphbound").c_str(), frames, true)->Iterations(1);
    benchmark::RegisterBenchmark("Allocations/framestages", stageSignals)->Iterations(1);
}

#include "bench_allocations.moc"
