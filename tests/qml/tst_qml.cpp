#include <QtCore/QObject>
#include <QtGui/QSurfaceFormat>
#include <QtQuickTest/quicktest.h>

// With TVX_TEST_OPENGL=es the windows render with OpenGL ES (through EGL on xcb, which
// QT_XCB_GL_INTEGRATION=xcb_egl in the environment selects), as on a device.
class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        if (qgetenv("TVX_TEST_OPENGL") != "es")
            return;
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(2, 0); // Mesa gives the highest version compatible with it
        QSurfaceFormat::setDefaultFormat(format);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(qml, Setup)
#include "tst_qml.moc"
