#ifndef TALVOR_EXITHOOK_H
#define TALVOR_EXITHOOK_H

#include <QtCore/QVector>

#include <functional>

class QObject;
class QQuickWindow;

// What the attach plugin does when the application calls the C library's exit(), which runs the
// process's exit handlers and static destructors and unloads the OpenGL driver while the render
// threads still run: the windows are asked for no more frames, and their render threads are let
// finish the frame they are drawing first, so that none is left drawing in a library being torn
// down.
class ExitHook
{
public:
    // Once per process, on the GUI thread. At exit(), if `owner` still exists and exit() was
    // called on the GUI thread, `prepare` runs there. Installed once the OpenGL driver is loaded
    // (after a first frame), the hook runs before the driver's and Qt's own exit handlers.
    static void install(QObject *owner, std::function<void()> prepare);
    // Returns once the render thread of each window (threaded render loop) has come to rest
    // between two frames, or after `timeoutMs`; false if one had not.
    static bool waitForRenderThreads(const QVector<QQuickWindow *> &windows, int timeoutMs);

private:
    static void run();
};

#endif
