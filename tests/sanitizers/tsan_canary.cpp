// ThreadSanitizer's canary: a race of the kind an application can have, planted where the
// module hands frames over. A slot connected directly to frameRendered, run on the rendering
// thread, and the GUI thread both write this int unguarded, while the window renders frame
// after frame by itself and the GUI thread handles no event. Under the suite's own options
// and suppressions ThreadSanitizer must report it: a suppression wide enough to match the
// module's frames (the emission's stack) would hide it, and the test then fails.
#include "renderingtimes.h"

#include "renderframes.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickWindow>

#include <atomic>
#include <cstdio>

int tvxCanaryRace = 0;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.resize(64, 64);
    TVXRenderingTimes item;
    item.setParentItem(window.contentItem());
    std::atomic<int> delivered{0};
    std::atomic<bool> keepRendering{true};
    // No context object: direct connections, run by the thread that emits. Each frame asks
    // for the next from the rendering thread, which then renders without synchronising.
    QObject::connect(&item, &TVXRenderingTimes::frameRendered, [&delivered] {
        ++tvxCanaryRace;
        ++delivered;
    });
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&window, &keepRendering] {
        if (keepRendering)
            window.update();
    });
    if (!showAndRender(&window, 2)) {
        std::fprintf(stderr, "tsan_canary: the window rendered no frame\n");
        return 1;
    }
    window.update();
    const int before = delivered;
    QElapsedTimer elapsed;
    elapsed.start();
    while (delivered - before < 20 && elapsed.elapsed() < 20000) {
        ++tvxCanaryRace;
        QThread::usleep(200);
    }
    keepRendering = false;
    std::fprintf(stderr, "tsan_canary: %d frames delivered to the slot in %lld ms, and no race reported\n",
                 delivered - before, elapsed.elapsed());
    return 1;
}
