/*
 * Declares a stateless implementation whose methods take the widget on every call, so one instance
 * can answer for any number of widgets.
 */
#ifndef TALVOR_QUICKWIDGETSUPPORT_H
#define TALVOR_QUICKWIDGETSUPPORT_H

#include "widgetsupport.h"

// WidgetSupport through QQuickWidget's own API.
class QuickWidgetSupport : public WidgetSupport
{
public:
    QQuickWindow *quickWindow(QObject *widget) const override;
    QQmlEngine *engine(QObject *widget) const override;
    QImage grab(QObject *widget) const override;
    QString title(QObject *widget) const override;
    bool isVisible(QObject *widget) const override;
};

#endif
