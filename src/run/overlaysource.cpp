/*
 * Fills a QML template with the caller's values and returns it as UTF-8, each optional property
 * being a whole line or nothing.
 */
#include "overlaysource.h"

QByteArray overlaySource(const QString &timerTypeEnumName, int periodMs, int samplingIntervalMs,
                         const QString &cornerEnumName, double frameBudgetMs, bool showStages)
{
    // Seventeen significant digits let the same double be read back: 16.7 is written as
    // 16.699999999999999.
    const QString budget = frameBudgetMs > 0
            ? QStringLiteral("    frameBudget: %1\n").arg(QString::number(frameBudgetMs, 'g', 17))
            : QString();
    const QString stages = showStages ? QStringLiteral("    showStages: true\n") : QString();
    // Each arg() fills the lowest-numbered marker left, so the calls keep this order; an empty
    // budget is still passed, or stages would take %5.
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
                   "%5"
                   "%6"
                   "}\n")
            .arg(timerTypeEnumName)
            .arg(periodMs)
            .arg(samplingIntervalMs)
            .arg(cornerEnumName)
            .arg(budget)
            .arg(stages)
            .toUtf8();
}
