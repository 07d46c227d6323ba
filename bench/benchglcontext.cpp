/*
 * Keeps one OpenGL context for the process, made on first use and made current again at each
 * instance() call. The context and its offscreen surface stay in a static pointer until release()
 * resets it.
 */
#include "benchglcontext.h"

#include <benchmark/benchmark.h>

#include <QtGui/QOpenGLFunctions>

namespace {

std::unique_ptr<TVXBenchGLContext> &sharedContext()
{
    static std::unique_ptr<TVXBenchGLContext> context;
    return context;
}

std::string glString(QOpenGLContext *context, GLenum name)
{
    const auto *s = reinterpret_cast<const char *>(context->functions()->glGetString(name));
    return s ? s : "";
}

} // namespace

TVXBenchGLContext *TVXBenchGLContext::instance()
{
    auto &context = sharedContext();
    if (!context) {
        std::unique_ptr<TVXBenchGLContext> made(new TVXBenchGLContext);
        if (!made->create())
            return nullptr;
        // Stored only once create() has succeeded, so that after a failure the next call tries
        // afresh.
        context = std::move(made);
    }
    return context->makeCurrent() ? context.get() : nullptr;
}

void TVXBenchGLContext::release()
{
    sharedContext().reset();
}

bool TVXBenchGLContext::create()
{
    // What the scene graph asks of a window's context.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    m_context.setFormat(format);
    if (!m_context.create())
        return false;
    // The surface takes the format the context really got, which can differ from the one asked
    // for.
    m_surface.setFormat(m_context.format());
    m_surface.create();
    if (!makeCurrent())
        return false;
    benchmark::AddCustomContext("gl_renderer", glString(&m_context, GL_RENDERER));
    benchmark::AddCustomContext("gl_version", glString(&m_context, GL_VERSION));
    return true;
}
