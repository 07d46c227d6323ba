/*
 * Fills a fixed QML template with a run's settings and returns it as UTF-8 text.
 */
#include "overlaysource.h"

QByteArray overlaySource(const QString &timerTypeEnumName, int periodMs, int samplingIntervalMs,
                         const QString &cornerEnumName)
{
    // arg() fills the lowest-numbered marker still left, so these calls must keep the order of %1
    // to %4: type, period, interval, corner.
    return QStringLiteral(
                   "import QtQuick 2.15\n"
                   "import Talvor.PerformanceMetrics 1.0\n"
                   "import Talvor.PerformanceOverlay 1.0\n"
                   "PerformanceOverlay {\n"
                   "    active: true\n"
                   "    timerType: RenderingTimes.%1\n"
                   "    period: %2\n"
                   "    samplingInterval: %3\n"
                   "    z: 1e9\n"
                   "    corner: Qt.%4\n"
                   "}\n")
            .arg(timerTypeEnumName)
            .arg(periodMs)
            .arg(samplingIntervalMs)
            .arg(cornerEnumName)
            .toUtf8();
}
