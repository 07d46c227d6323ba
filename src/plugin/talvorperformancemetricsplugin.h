#ifndef TVX_TALVORPERFORMANCEMETRICSPLUGIN_H
#define TVX_TALVORPERFORMANCEMETRICSPLUGIN_H

#include <QtQml/QQmlExtensionPlugin>

// The QML plugin of Talvor.PerformanceMetrics: registers the types and publishes performanceOverlayEnabled.
class TalvorPerformanceMetricsPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    // The QML extension interface, named without a version suffix.
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")

public:
    ~TalvorPerformanceMetricsPlugin() override;

    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;

    void registerTypeVersion(const char *uri, int versionMajor, int versionMinor);
};

#endif
