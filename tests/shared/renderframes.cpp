#include "renderframes.h"

#include <QtCore/QDeadlineTimer>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

bool renderFrames(QQuickWindow *window, int n)
{
    int swapped = 0;
    QObject context;
    QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&swapped] { ++swapped; });
    for (int i = 0; i < n; ++i) {
        const int before = swapped;
        window->update();
        QDeadlineTimer deadline(5000);
        // In slices of a few milliseconds: what the frame posted (deferred deletes, queued
        // calls) is delivered before the next request, or before the caller looks.
        while (swapped == before) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(5);
        }
    }
    return true;
}

bool showAndRender(QQuickWindow *window, int n)
{
    window->show();
    return QTest::qWaitForWindowExposed(window) && renderFrames(window, n);
}
