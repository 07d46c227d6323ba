#include "talvorperformanceoverlayplugin.h"

#include "stagetimes.h"
#include "timingmethods.h"

#include <QtQml/qqml.h>

TalvorPerformanceOverlayPlugin::~TalvorPerformanceOverlayPlugin() = default;

void TalvorPerformanceOverlayPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<TVXStageTimes>(uri, 1, 0, "StageTimes");
    qmlRegisterSingletonType<TVXTimingMethods>(uri, 1, 0, "TimingMethods", [](QQmlEngine *, QJSEngine *) -> QObject * {
        return new TVXTimingMethods;
    });
}
