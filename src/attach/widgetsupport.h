#ifndef TALVOR_WIDGETSUPPORT_H
#define TALVOR_WIDGETSUPPORT_H

#include <QtGui/QImage>
#include <QtCore/QString>

class QObject;
class QQmlEngine;
class QQuickWindow;

// What the attach plugin needs of a QQuickWidget, answered by a library of its own that links
// QtWidgets, loaded only into applications that already have them.
class WidgetSupport
{
public:
    virtual ~WidgetSupport() = default;

    // The offscreen window that renders `widget`'s scene; null when it is not a QQuickWidget.
    virtual QQuickWindow *quickWindow(QObject *widget) const = 0;
    virtual QQmlEngine *engine(QObject *widget) const = 0;
    // The scene as the widget shows it; null before it has rendered.
    virtual QImage grab(QObject *widget) const = 0;
    // The title of the widget's top-level window.
    virtual QString title(QObject *widget) const = 0;
    virtual bool isVisible(QObject *widget) const = 0;
};

// The widgets library's one entry point, looked up by name.
#define TALVOR_WIDGET_SUPPORT_ENTRY "talvorPerformanceWidgetSupport"
using WidgetSupportEntry = WidgetSupport *(*)();

#endif
