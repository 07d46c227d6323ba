#ifndef TVX_TIMINGTESTMAIN_H
#define TVX_TIMINGTESTMAIN_H

#include "rendertimer.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>
#include <QtTest/QtTest>

// The timing tests' OpenGL: with TVX_TEST_OPENGL=es, OpenGL ES contexts through EGL, as on a
// device (set before the application exists); otherwise whatever Qt makes by default.
inline void tvxChooseTestOpenGl()
{
    if (qgetenv("TVX_TEST_OPENGL") != "es")
        return;
    qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(2, 0); // Mesa gives the highest version compatible with it
    QSurfaceFormat::setDefaultFormat(format);
}

// Whether this process's contexts are OpenGL ES: asked for, or all an OpenGL ES Qt makes.
inline bool tvxTestOpenGlEs()
{
    return qgetenv("TVX_TEST_OPENGL") == "es" || QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGLES;
}

// The method in force for `requested` on Mesa's llvmpipe as this process was started: the API
// and the Mesa overrides decide what the context has.
inline RenderTimer::TimerType tvxExpectedInForce(RenderTimer::TimerType requested)
{
    const QString extensions = qEnvironmentVariable("MESA_EXTENSION_OVERRIDE");
    bool arb = false;
    bool ext = false;
    if (tvxTestOpenGlEs()) {
        arb = ext = !extensions.contains(QLatin1String("-GL_EXT_disjoint_timer_query"));
    } else {
        const QString version = qEnvironmentVariable("MESA_GL_VERSION_OVERRIDE");
        const bool below32 = !version.isEmpty() && version.left(3) < QLatin1String("3.2");
        arb = !below32 && !extensions.contains(QLatin1String("-GL_ARB_timer_query"));
        ext = !extensions.contains(QLatin1String("-GL_EXT_timer_query"));
    }
    switch (requested) {
    case RenderTimer::Automatic:
        return arb ? RenderTimer::ARBTimerQuery : ext ? RenderTimer::EXTTimerQuery : RenderTimer::Trivial;
    case RenderTimer::ARBTimerQuery:
        return arb ? requested : RenderTimer::Trivial;
    case RenderTimer::EXTTimerQuery:
        return ext ? requested : RenderTimer::Trivial;
    default:
        return requested;
    }
}

#define TVX_TIMING_TEST_MAIN(TestObject)                                                           \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        tvxChooseTestOpenGl();                                                                     \
        QGuiApplication app(argc, argv);                                                           \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#endif
