#ifndef TVX_BENCHGLCONTEXT_H
#define TVX_BENCHGLCONTEXT_H

#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>

#include <memory>

// An OpenGL context current on an offscreen surface, shared by the benchmarks that call GL
// outside a window; it records the driver in the benchmark context.
class TVXBenchGLContext
{
public:
    // The process's context, made current on the calling thread; null when none can be made.
    static TVXBenchGLContext *instance();
    // Destroys the context; called before the application goes.
    static void release();

    QOpenGLContext *context() { return &m_context; }
    QOffscreenSurface *surface() { return &m_surface; }
    bool makeCurrent() { return m_context.makeCurrent(&m_surface); }

private:
    TVXBenchGLContext() = default;
    Q_DISABLE_COPY(TVXBenchGLContext)
    bool create();

    QOpenGLContext m_context;
    QOffscreenSurface m_surface;
};

#endif
