/*
 * Offers the frame-stage item to QML as StageTimes, version 1.0 of the given module.
 */
#include "talvorperformanceoverlayplugin.h"

#include "stagetimes.h"

#include <QtQml/qqml.h>

TalvorPerformanceOverlayPlugin::~TalvorPerformanceOverlayPlugin() = default;

void TalvorPerformanceOverlayPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<TVXStageTimes>(uri, 1, 0, "StageTimes");
}
