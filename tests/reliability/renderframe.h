#ifndef TVX_TESTS_RENDERFRAME_H
#define TVX_TESTS_RENDERFRAME_H

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtQuick/QQuickWindow>

// Requests one frame and returns as soon as it has been swapped.
inline bool renderFrame(QQuickWindow *window)
{
    QEventLoop loop;
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    }, Qt::QueuedConnection);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    return swapped;
}

#endif
