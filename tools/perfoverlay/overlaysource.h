#ifndef PERFOVERLAY_OVERLAYSOURCE_H
#define PERFOVERLAY_OVERLAYSOURCE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The QML of the overlay a run measures with: active from the start, above every item of its
// window. The names are a RenderingTimes.TimerType's and a Qt::Corner's, such as "Automatic"
// and "TopLeftCorner".
QByteArray overlaySource(const QString &timerTypeEnumName, int periodMs, int samplingIntervalMs,
                         const QString &cornerEnumName);

#endif
