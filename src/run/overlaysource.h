#ifndef PERFOVERLAY_OVERLAYSOURCE_H
#define PERFOVERLAY_OVERLAYSOURCE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The QML of the overlay a run measures with: active from the start, above every item of its
// window. The names are a RenderingTimes.TimerType's and a Qt::Corner's, such as "Automatic"
// and "TopLeftCorner". A `frameBudgetMs` above 0 sets the budget its graph is drawn against;
// `showStages` shows each frame's stages.
QByteArray overlaySource(const QString &timerTypeEnumName, int periodMs, int samplingIntervalMs,
                         const QString &cornerEnumName, double frameBudgetMs = 0, bool showStages = false);

#endif
