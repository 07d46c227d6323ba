#ifndef PERFOVERLAY_REPORTFORMAT_H
#define PERFOVERLAY_REPORTFORMAT_H

#include <QtCore/QLatin1String>

// The names of a run's JSON report and CSV log, spelled once for those who write them (the
// runner, the attach plugin) and those who read them back (compare, plots): a name changed
// here changes on both sides.
namespace ReportFormat {

// Raised whenever a key is renamed or its meaning changes; reports without it are of version 1.
constexpr int version = 2;

namespace Detail {
template<int N>
constexpr QLatin1String name(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}
} // namespace Detail

// Top-level keys, in scene runs and program runs alike.
namespace Key {
constexpr QLatin1String formatVersion = Detail::name("formatVersion");
constexpr QLatin1String mode = Detail::name("mode");          // Mode::scene or Mode::program
constexpr QLatin1String target = Detail::name("target");      // the scene's path or URL, the program's path
constexpr QLatin1String arguments = Detail::name("arguments"); // a program's
constexpr QLatin1String complete = Detail::name("complete");
constexpr QLatin1String endReason = Detail::name("endReason");
constexpr QLatin1String exitCode = Detail::name("exitCode");
constexpr QLatin1String exitSignal = Detail::name("exitSignal");
constexpr QLatin1String terminated = Detail::name("terminated");
constexpr QLatin1String window = Detail::name("window");   // Window keys
constexpr QLatin1String windows = Detail::name("windows"); // a program's: every window's report
constexpr QLatin1String sceneGraphBackend = Detail::name("sceneGraphBackend");
constexpr QLatin1String durationMs = Detail::name("durationMs");
constexpr QLatin1String timerType = Detail::name("timerType");
constexpr QLatin1String openGlRequested = Detail::name("openGlRequested"); // "es", "desktop", or null
constexpr QLatin1String periodMs = Detail::name("periodMs");
constexpr QLatin1String samplingIntervalMs = Detail::name("samplingIntervalMs");
// Whether every frame asked for the next: fps and intervals are then the redraw's, not the
// program's own. Missing from earlier reports, whose measured runs all redrew so.
constexpr QLatin1String continuous = Detail::name("continuous");
constexpr QLatin1String renderLoop = Detail::name("renderLoop");
constexpr QLatin1String renderLoopRequested = Detail::name("renderLoopRequested");
constexpr QLatin1String overlay = Detail::name("overlay"); // Overlay keys
constexpr QLatin1String log = Detail::name("log");
constexpr QLatin1String frames = Detail::name("frames");
constexpr QLatin1String warmupFrames = Detail::name("warmupFrames");
constexpr QLatin1String failedFrames = Detail::name("failedFrames");
// The relative precision of every Summary's median and percentiles (0.001: within 0.1 %);
// count, min, max and mean are exact.
constexpr QLatin1String percentilePrecision = Detail::name("percentilePrecision");
constexpr QLatin1String renderTimeMs = Detail::name("renderTimeMs");       // Summary keys
constexpr QLatin1String timerTypeInForce = Detail::name("timerTypeInForce");
constexpr QLatin1String framesByTimerType = Detail::name("framesByTimerType");
constexpr QLatin1String fps = Detail::name("fps");
constexpr QLatin1String frameIntervalMs = Detail::name("frameIntervalMs"); // Summary keys
constexpr QLatin1String frameBudgetMs = Detail::name("frameBudgetMs");
constexpr QLatin1String refreshRateHz = Detail::name("refreshRateHz");
constexpr QLatin1String framesOverBudget = Detail::name("framesOverBudget");
constexpr QLatin1String longFrames = Detail::name("longFrames");
constexpr QLatin1String cpuUsagePercent = Detail::name("cpuUsagePercent"); // Cpu keys
constexpr QLatin1String cpuSamples = Detail::name("cpuSamples");           // CpuSamples keys
constexpr QLatin1String gl = Detail::name("gl");                           // Gl keys
constexpr QLatin1String stagesMs = Detail::name("stagesMs");       // a Summary per Stage name
constexpr QLatin1String lateFrames = Detail::name("lateFrames");   // LateFrames keys
constexpr QLatin1String onePercentLowFps = Detail::name("onePercentLowFps");
constexpr QLatin1String pointOnePercentLowFps = Detail::name("pointOnePercentLowFps");
constexpr QLatin1String residentSet = Detail::name("residentSet"); // Memory keys
} // namespace Key

namespace Mode {
constexpr QLatin1String scene = Detail::name("scene");
constexpr QLatin1String program = Detail::name("program");
} // namespace Mode

// Why a run ended: Key::endReason.
namespace EndReason {
constexpr QLatin1String frames = Detail::name("frames");     // its frame limit
constexpr QLatin1String duration = Detail::name("duration"); // its time limit
constexpr QLatin1String quit = Detail::name("quit");         // the application or scene quit
constexpr QLatin1String windowClosed = Detail::name("windowClosed");
constexpr QLatin1String windowHidden = Detail::name("windowHidden");
constexpr QLatin1String sigint = Detail::name("SIGINT");
constexpr QLatin1String sigterm = Detail::name("SIGTERM");
} // namespace EndReason

// Which window was measured: its number from 1, of how many, and its title.
namespace Window {
constexpr QLatin1String index = Detail::name("index");
constexpr QLatin1String of = Detail::name("of");
constexpr QLatin1String title = Detail::name("title");
} // namespace Window

// A sample's summary.
namespace Summary {
constexpr QLatin1String count = Detail::name("count");
constexpr QLatin1String min = Detail::name("min");
constexpr QLatin1String median = Detail::name("median");
constexpr QLatin1String p95 = Detail::name("p95");
constexpr QLatin1String p99 = Detail::name("p99");
constexpr QLatin1String max = Detail::name("max");
constexpr QLatin1String mean = Detail::name("mean");
} // namespace Summary

namespace Cpu {
constexpr QLatin1String samples = Detail::name("samples");
constexpr QLatin1String mean = Summary::mean;
constexpr QLatin1String max = Summary::max;
constexpr QLatin1String processors = Detail::name("processors");
// CPU seconds per second over the stretch of the mean: 1.0 keeps one processor busy.
constexpr QLatin1String cpusUsed = Detail::name("cpusUsed");
// The processors the process may use: the least of processors, affinity and quota.
constexpr QLatin1String available = Detail::name("available");
constexpr QLatin1String percentOfAvailable = Detail::name("percentOfAvailable");
constexpr QLatin1String affinity = Detail::name("affinity"); // CPUs in its affinity mask, or null
constexpr QLatin1String quota = Detail::name("quota");       // CPUs its cgroup's quota gives, or null
} // namespace Cpu

// Parallel arrays, one element per CPU sample.
namespace CpuSamples {
constexpr QLatin1String elapsedMs = Detail::name("elapsedMs");
constexpr QLatin1String frameCount = Detail::name("frameCount");
constexpr QLatin1String percent = Detail::name("percent");
constexpr QLatin1String residentBytes = Detail::name("residentBytes"); // the resident set then
} // namespace CpuSamples

// The stages of a frame, as Key::stagesMs, LateFrames::share and compare's gates name them.
namespace Stage {
constexpr QLatin1String gui = Detail::name("gui");               // the GUI thread's work before the frame, and polish
constexpr QLatin1String polish = Detail::name("polish");
constexpr QLatin1String animations = Detail::name("animations"); // rendering thread only: GUI side after sync
constexpr QLatin1String blocked = Detail::name("blocked");       // rendering thread only: GUI thread waiting for sync
constexpr QLatin1String sync = Detail::name("sync");
constexpr QLatin1String render = Detail::name("render");         // on the CPU, beforeRendering to afterRendering
constexpr QLatin1String gpu = Detail::name("gpu");               // the render time, where a query measured it
constexpr QLatin1String swap = Detail::name("swap");
constexpr QLatin1String wait = Detail::name("wait");             // idle between frames
} // namespace Stage

// The frames over budget, and the share of their time each stage took.
namespace LateFrames {
constexpr QLatin1String count = Detail::name("count");
constexpr QLatin1String budgetMs = Detail::name("budgetMs");
constexpr QLatin1String share = Detail::name("share"); // percent per Stage name
} // namespace LateFrames

// The process's resident set over the run, in bytes.
namespace Memory {
constexpr QLatin1String start = Detail::name("startBytes");
constexpr QLatin1String end = Detail::name("endBytes");
constexpr QLatin1String peak = Detail::name("peakBytes");
constexpr QLatin1String growthPerMinute = Detail::name("growthBytesPerMinute");
} // namespace Memory

namespace Gl {
constexpr QLatin1String renderer = Detail::name("renderer");
constexpr QLatin1String version = Detail::name("version");
constexpr QLatin1String api = Detail::name("api"); // Api values
constexpr QLatin1String timerQueryExtensions = Detail::name("timerQueryExtensions");
constexpr QLatin1String arbTimerQuery = Detail::name("GL_ARB_timer_query");
constexpr QLatin1String extTimerQuery = Detail::name("GL_EXT_timer_query");
constexpr QLatin1String disjointTimerQuery = Detail::name("GL_EXT_disjoint_timer_query"); // OpenGL ES's
} // namespace Gl

namespace Api {
constexpr QLatin1String es = Detail::name("es");
constexpr QLatin1String desktop = Detail::name("desktop");
} // namespace Api

// The overlay and each of its graphs.
namespace Overlay {
constexpr QLatin1String x = Detail::name("x");
constexpr QLatin1String y = Detail::name("y");
constexpr QLatin1String width = Detail::name("width");
constexpr QLatin1String height = Detail::name("height");
constexpr QLatin1String compact = Detail::name("compact");
constexpr QLatin1String scale = Detail::name("scale");
constexpr QLatin1String inWindow = Detail::name("inWindow");
constexpr QLatin1String shown = Detail::name("shown"); // false: hidden at run time, measuring all the same
constexpr QLatin1String renderTimeGraph = Detail::name("renderTimeGraph");
constexpr QLatin1String cpuGraph = Detail::name("cpuGraph");
constexpr QLatin1String samples = Detail::name("samples");
constexpr QLatin1String shift = Detail::name("shift");
constexpr QLatin1String values = Detail::name("values");
} // namespace Overlay

// The per-frame log's header, in this order.
namespace Column {
constexpr QLatin1String frame = Detail::name("frame");
constexpr QLatin1String elapsedMs = Detail::name("elapsed_ms");
constexpr QLatin1String renderTimeNs = Detail::name("render_time_ns");
constexpr QLatin1String intervalNs = Detail::name("interval_ns");
constexpr QLatin1String timerType = Detail::name("timer_type");
// Each frame's stages, in nanoseconds; empty where the frame had no such stage.
constexpr QLatin1String guiNs = Detail::name("gui_ns");
constexpr QLatin1String polishNs = Detail::name("polish_ns");
constexpr QLatin1String animationsNs = Detail::name("animations_ns");
constexpr QLatin1String blockedNs = Detail::name("blocked_ns");
constexpr QLatin1String syncNs = Detail::name("sync_ns");
constexpr QLatin1String renderNs = Detail::name("render_ns");
constexpr QLatin1String swapNs = Detail::name("swap_ns");
constexpr QLatin1String waitNs = Detail::name("wait_ns");
} // namespace Column

// Names of earlier versions, still read.
namespace Legacy {
constexpr QLatin1String scene = Detail::name("scene");     // Key::target of a scene's run
constexpr QLatin1String program = Detail::name("program"); // Key::target of a program's run
constexpr QLatin1String sceneExitCode = Detail::name("sceneExitCode");
constexpr QLatin1String budgetMs = Detail::name("budgetMs");
constexpr QLatin1String method = Detail::name("method");
} // namespace Legacy

} // namespace ReportFormat

#endif
