/*
 * Registers the measuring items with QML and publishes an on/off flag, read from the environment,
 * in the engine's root context.
 */
#include "talvorperformancemetricsplugin.h"

#include "cpuusage.h"
#include "graphmodel.h"
#include "texturefromimage.h"
#include "renderingtimes.h"

#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQml/qqml.h>

TalvorPerformanceMetricsPlugin::~TalvorPerformanceMetricsPlugin() = default;

void TalvorPerformanceMetricsPlugin::registerTypes(const char *uri)
{
    // Both versions get the same types, so documents importing 0.1 or 1.0 find the same items.
    registerTypeVersion(uri, 0, 1);
    registerTypeVersion(uri, 1, 0);
}

void TalvorPerformanceMetricsPlugin::initializeEngine(QQmlEngine *engine, const char *uri)
{
    QQmlExtensionPlugin::initializeEngine(engine, uri);
    // Any value at all turns the overlay on; only an unset or empty variable leaves it off.
    const bool enabled = !qgetenv("PERFORMANCE_OVERLAY").isEmpty();
    // The variable is read once for each engine initialised; changing it afterwards does not alter
    // the property.
    engine->rootContext()->setContextProperty(QStringLiteral("performanceOverlayEnabled"), QVariant(enabled));
}

void TalvorPerformanceMetricsPlugin::registerTypeVersion(const char *uri, int versionMajor, int versionMinor)
{
    qmlRegisterType<TVXRenderingTimes>(uri, versionMajor, versionMinor, "RenderingTimes");
    qmlRegisterType<TVXCpuUsage>(uri, versionMajor, versionMinor, "CpuUsage");
    qmlRegisterType<TVXTextureFromImage>(uri, versionMajor, versionMinor, "TextureFromImage");
    // Anonymous: documents reach the model through an item's property but cannot create one.
    qmlRegisterAnonymousType<TVXGraphModel>("", 1);
}
