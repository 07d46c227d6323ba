#include "benchmain.h"
#include "benchglcontext.h"

#include <QtCore/QMetaEnum>
#include <QtGui/QGuiApplication>

bool tvxBenchQuick()
{
    return !qEnvironmentVariableIsEmpty("TVX_BENCH_QUICK");
}

QString tvxRenderLoop()
{
    return qEnvironmentVariable("QSG_RENDER_LOOP");
}

std::string tvxTimerTypeName(RenderTimer::TimerType type)
{
    return QMetaEnum::fromType<RenderTimer::TimerType>().valueToKey(type);
}

// Google Benchmark's main, inside a QGuiApplication: the benchmarks need Qt's event
// loop, windows and OpenGL.
int main(int argc, char **argv)
{
    // The render loop goes into the benchmark names, so it is never left to Qt's choice.
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");

    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    benchmark::AddCustomContext("render_loop", tvxRenderLoop().toStdString());
    tvxRegisterBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A shared GL context must go before the application does.
    TVXBenchGLContext::release();
    return 0;
}
