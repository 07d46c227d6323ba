/*
 * Hands out a new, parentless WindowAttacher when the key matches in any letter case and the
 * application object is a QGuiApplication; otherwise create() returns null and the process runs on
 * without an overlay.
 */
#include "attachplugin.h"

#include "windowattacher.h"

#include <QtGui/QGuiApplication>

#include <cstdio>

PerformanceAttachPlugin::PerformanceAttachPlugin(QObject *parent)
    : QGenericPlugin(parent)
{
}

QObject *PerformanceAttachPlugin::create(const QString &key, const QString &parameters)
{
    Q_UNUSED(parameters)
    if (key.compare(QLatin1String("performanceoverlay"), Qt::CaseInsensitive) != 0)
        return nullptr;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        std::fputs("performanceoverlay: not a QGuiApplication: nothing attached\n", stderr);
        return nullptr;
    }
    return new WindowAttacher;
}
