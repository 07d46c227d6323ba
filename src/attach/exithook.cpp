#include "exithook.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRunnable>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtQuick/QQuickWindow>

#include <atomic>
#include <cstdlib>

namespace {

// Never destroyed: the process's other static destructors may run before or after the hook.
struct Installed
{
    QPointer<QObject> owner;
    std::function<void()> prepare;
};
Installed *installed = nullptr;

// Released once for each render thread at rest. Never destroyed: a job that the render thread
// runs after the wait gave up still finds it.
std::atomic<QSemaphore *> rest{nullptr};

// Run by the render thread between two frames, or dropped unrun for a window no longer
// rendered: either way it says that the thread is at rest.
class RestJob : public QRunnable
{
public:
    ~RestJob() override { rest.load()->release(); }
    void run() override {}
};

} // namespace

void ExitHook::install(QObject *owner, std::function<void()> prepare)
{
    if (installed)
        return;
    installed = new Installed{owner, std::move(prepare)};
    std::atexit(&ExitHook::run);
}

void ExitHook::run()
{
    // After the application object and the plugin are gone (main returned), there is nothing to do.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!installed || !installed->owner || !app || QThread::currentThread() != app->thread())
        return;
    installed->prepare();
}

bool ExitHook::waitForRenderThreads(const QVector<QQuickWindow *> &windows, int timeoutMs)
{
    if (!rest.load())
        rest.store(new QSemaphore);
    for (QQuickWindow *window : windows)
        window->scheduleRenderJob(new RestJob, QQuickWindow::NoStage);
    return rest.load()->tryAcquire(int(windows.size()), timeoutMs);
}
