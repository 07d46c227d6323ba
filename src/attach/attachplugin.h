#ifndef TALVOR_ATTACHPLUGIN_H
#define TALVOR_ATTACHPLUGIN_H

#include <QtGui/QGenericPlugin>

// The generic plugin that QT_QPA_GENERIC_PLUGINS=performanceoverlay loads into any
// QGuiApplication: it attaches the performance overlay to the application's Qt Quick windows.
class PerformanceAttachPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "attach.json")

public:
    explicit PerformanceAttachPlugin(QObject *parent = nullptr);

    QObject *create(const QString &key, const QString &parameters) override;
};

#endif
