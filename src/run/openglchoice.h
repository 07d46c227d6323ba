#ifndef PERFOVERLAY_OPENGLCHOICE_H
#define PERFOVERLAY_OPENGLCHOICE_H

#include <QtCore/QString>

class QProcessEnvironment;

// Which OpenGL a run renders with, asked for by name ("es" or "desktop"), and what makes Qt
// give it: the default surface format's renderable type and, on xcb, the EGL integration for
// OpenGL ES. Both must be in place before the first window; the integration before the
// QGuiApplication.
class OpenGlChoice
{
public:
    enum class Api { Default, Desktop, ES };

    // "es", "desktop", or empty for Default; false for anything else.
    static bool fromName(const QString &name, Api *api);

    // The environment a process needs for `api` before its QGuiApplication exists: for ES,
    // QT_XCB_GL_INTEGRATION=xcb_egl, unless an integration is already chosen there. Only the
    // xcb platform reads it.
    static void prepareEnvironment(Api api, QProcessEnvironment *environment);
    // The same for this process.
    static void prepareProcess(Api api);
    // Sets the renderable type of the default surface format, keeping the rest of it. False,
    // changing nothing, when the application's shared context (Qt::AA_ShareOpenGLContexts)
    // already exists with the other API: windows of this one could not share with it.
    static bool applyToDefaultFormat(Api api);
};

#endif
