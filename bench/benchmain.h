#ifndef TVX_BENCHMAIN_H
#define TVX_BENCHMAIN_H

#include <benchmark/benchmark.h>

#include "rendertimer.h"

#include <QtCore/QString>

#include <string>

// Registers the executable's benchmarks. Each benchmark executable defines it; the
// shared main() calls it once the QGuiApplication exists.
void tvxRegisterBenchmarks();

// True when TVX_BENCH_QUICK is set: every benchmark runs just long enough to show that it works.
bool tvxBenchQuick();

// The scene graph's render loop in this process ("basic" or "threaded").
QString tvxRenderLoop();

// The enumerator's key, for benchmark names ("ARBTimerQuery").
std::string tvxTimerTypeName(RenderTimer::TimerType type);

#endif
