#ifndef TVX_WINDOWSTAGES_P_H
#define TVX_WINDOWSTAGES_P_H

#include <QtCore/QObject>

class FrameStages;
class QQuickWindow;

// One window's stage recorder, shared by every StageTimes in it: made for the first, and
// stopped once the last has left, without waiting for the thread that renders.
class TVXWindowStages : public QObject
{
    Q_OBJECT

public:
    // On the GUI thread. The recorder is a child of the window: it never outlives it.
    static FrameStages *join(QQuickWindow *window);
    static void leave(QQuickWindow *window);

private:
    explicit TVXWindowStages(QQuickWindow *window);
    Q_DISABLE_COPY(TVXWindowStages)

    class StopJob;

    QQuickWindow *m_window;
    FrameStages *m_stages = nullptr;
    int m_users = 0;
};

#endif
