#include "openglchoice.h"

#include <QtCore/QProcessEnvironment>
#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>

namespace {

const QString xcbIntegration = QStringLiteral("QT_XCB_GL_INTEGRATION");

} // namespace

bool OpenGlChoice::fromName(const QString &name, Api *api)
{
    if (name.isEmpty())
        *api = Api::Default;
    else if (name == QLatin1String("es"))
        *api = Api::ES;
    else if (name == QLatin1String("desktop"))
        *api = Api::Desktop;
    else
        return false;
    return true;
}

void OpenGlChoice::prepareEnvironment(Api api, QProcessEnvironment *environment)
{
    // GLX gives OpenGL ES only where the driver offers it; EGL is what devices use.
    if (api == Api::ES && environment->value(xcbIntegration).isEmpty())
        environment->insert(xcbIntegration, QStringLiteral("xcb_egl"));
}

void OpenGlChoice::prepareProcess(Api api)
{
    if (api == Api::ES && qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
}

bool OpenGlChoice::applyToDefaultFormat(Api api)
{
    if (api == Api::Default)
        return true;
    if (const QOpenGLContext *shared = QOpenGLContext::globalShareContext()) {
        if (shared->isValid() && shared->isOpenGLES() != (api == Api::ES))
            return false;
    }
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    const QSurfaceFormat::RenderableType type = api == Api::ES ? QSurfaceFormat::OpenGLES : QSurfaceFormat::OpenGL;
    if (format.renderableType() == type)
        return true;
    // A version or profile asked for the other API means nothing to this one: 2.0 gets the
    // highest version compatible with it.
    if (api == Api::ES || format.renderableType() == QSurfaceFormat::OpenGLES) {
        format.setVersion(2, 0);
        format.setProfile(QSurfaceFormat::NoProfile);
    }
    format.setRenderableType(type);
    QSurfaceFormat::setDefaultFormat(format);
    return true;
}
