#ifndef TVX_TALVORPERFORMANCEOVERLAYPLUGIN_H
#define TVX_TALVORPERFORMANCEOVERLAYPLUGIN_H

#include <QtQml/QQmlExtensionPlugin>

// The QML plugin of Talvor.PerformanceOverlay: the C++ the overlay's documents need beside
// Talvor.PerformanceMetrics: its frame stages, and the module's names of the timing methods and
// of the software rasterizers.
class TalvorPerformanceOverlayPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")

public:
    ~TalvorPerformanceOverlayPlugin() override;

    void registerTypes(const char *uri) override;
};

#endif
