/*
 * Registers the overlay's QML types in version 1.0 of the URI the engine passes in.
 */
#include "talvorperformanceoverlayplugin.h"

#include "glyphatlas.h"
#include "glyphtext.h"
#include "stagetimes.h"
#include "timingmethods.h"

#include <QtQml/qqml.h>

TalvorPerformanceOverlayPlugin::~TalvorPerformanceOverlayPlugin() = default;

void TalvorPerformanceOverlayPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<TVXStageTimes>(uri, 1, 0, "StageTimes");
    qmlRegisterType<TVXGlyphText>(uri, 1, 0, "GlyphText");
    // The factory runs once per engine that uses the singleton, and that engine owns the object it
    // returns.
    qmlRegisterSingletonType<TVXGlyphAtlas>(uri, 1, 0, "GlyphAtlas", [](QQmlEngine *, QJSEngine *) -> QObject * {
        return new TVXGlyphAtlas;
    });
    qmlRegisterSingletonType<TVXTimingMethods>(uri, 1, 0, "TimingMethods", [](QQmlEngine *, QJSEngine *) -> QObject * {
        return new TVXTimingMethods;
    });
}
