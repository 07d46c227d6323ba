// The recorder's handlers run on the thread that renders the window (synchronisation,
// rendering, swap) and on the GUI thread (animations, the event loop's waits). It is stopped
// where neither can be inside them: its rendering-thread connections are cut on that thread
// between frames, by a job, and it is deleted later on the GUI thread, its own.
#include "windowstages_p.h"

#include "framestages.h"

#include <QtCore/QRunnable>
#include <QtQuick/QQuickWindow>

#include <atomic>

class TVXWindowStages::StopJob : public QRunnable
{
public:
    // Handed to the rendering thread under a lock of Qt's: the atomic shows the hand-over.
    StopJob(QQuickWindow *window, FrameStages *stages)
        : m_window(window)
    {
        m_stages.store(stages, std::memory_order_release);
    }
    // Run on the thread that renders, or dropped by a window that is not rendering: either
    // way no frame is under way. The recorder's destructor orders itself after its handlers.
    ~StopJob() override
    {
        FrameStages *stages = m_stages.load(std::memory_order_acquire);
        QObject::disconnect(m_window, nullptr, stages, nullptr);
        stages->deleteLater();
    }
    void run() override {}

private:
    QQuickWindow *m_window;
    std::atomic<FrameStages *> m_stages;
};

TVXWindowStages::TVXWindowStages(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{
}

FrameStages *TVXWindowStages::join(QQuickWindow *window)
{
    auto *shared = window->findChild<TVXWindowStages *>(QString(), Qt::FindDirectChildrenOnly);
    if (!shared)
        shared = new TVXWindowStages(window);
    if (shared->m_users++ == 0)
        shared->m_stages = new FrameStages(window, window);
    return shared->m_stages;
}

void TVXWindowStages::leave(QQuickWindow *window)
{
    auto *shared = window->findChild<TVXWindowStages *>(QString(), Qt::FindDirectChildrenOnly);
    if (!shared || shared->m_users == 0 || --shared->m_users > 0)
        return;
    FrameStages *stages = shared->m_stages;
    shared->m_stages = nullptr;
    window->scheduleRenderJob(new StopJob(window, stages), QQuickWindow::NoStage);
}
