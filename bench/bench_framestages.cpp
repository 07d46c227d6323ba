// What the frame stage recorder adds to one frame: the window's signals of a frame, the GUI
// thread's dispatcher going idle and waking, and the events of a frame, with the recorder
// following the window, against the same without it (the floor). The window is never shown,
// so only the recorder's own work differs.
#include "benchmain.h"

#include "framestages.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtQuick/QQuickWindow>

#include <memory>

namespace {

void frameSignals(benchmark::State &state, bool recorded)
{
    QQuickWindow window;
    std::unique_ptr<FrameStages> stages;
    if (recorded)
        stages.reset(new FrameStages(&window));
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QObject receiver;
    QEvent event(QEvent::User);
    QEvent update(QEvent::UpdateRequest);
    for (auto _ : state) {
        // Idle, woken by an event; a pass of the window's, the frame's signals, back to idle.
        Q_EMIT dispatcher->aboutToBlock();
        QCoreApplication::sendEvent(&receiver, &event);
        Q_EMIT dispatcher->awake();
        QCoreApplication::sendEvent(&window, &update);
        Q_EMIT window.afterAnimating();
        Q_EMIT window.beforeSynchronizing();
        Q_EMIT window.afterSynchronizing();
        Q_EMIT window.beforeRendering();
        Q_EMIT window.afterRendering();
        Q_EMIT window.frameSwapped();
        QCoreApplication::sendEvent(&receiver, &event);
    }
    if (stages)
        stages->collect();
}

} // namespace

void tvxRegisterBenchmarks()
{
    benchmark::RegisterBenchmark("FrameStagesFloor/signals", frameSignals, false);
    benchmark::RegisterBenchmark("FrameStages/signals", frameSignals, true);
}
