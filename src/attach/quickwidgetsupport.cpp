/*
 * Answers each question by casting the plain QObject first, so a null or unsuitable object yields
 * null, an empty value or false. Title and visibility need just a QWidget, the rest a
 * QQuickWidget.
 */
#include "quickwidgetsupport.h"

#include <QtQuickWidgets/QQuickWidget>
#include <QtWidgets/QWidget>

QQuickWindow *QuickWidgetSupport::quickWindow(QObject *widget) const
{
    auto *quickWidget = qobject_cast<QQuickWidget *>(widget);
    return quickWidget ? quickWidget->quickWindow() : nullptr;
}

QQmlEngine *QuickWidgetSupport::engine(QObject *widget) const
{
    auto *quickWidget = qobject_cast<QQuickWidget *>(widget);
    return quickWidget ? quickWidget->engine() : nullptr;
}

QImage QuickWidgetSupport::grab(QObject *widget) const
{
    auto *quickWidget = qobject_cast<QQuickWidget *>(widget);
    return quickWidget ? quickWidget->grabFramebuffer() : QImage();
}

QString QuickWidgetSupport::title(QObject *widget) const
{
    auto *quickWidget = qobject_cast<QWidget *>(widget);
    return quickWidget ? quickWidget->window()->windowTitle() : QString();
}

bool QuickWidgetSupport::isVisible(QObject *widget) const
{
    auto *quickWidget = qobject_cast<QWidget *>(widget);
    return quickWidget && quickWidget->isVisible();
}

// C linkage keeps the symbol name unmangled, so it must match TALVOR_WIDGET_SUPPORT_ENTRY exactly.
// The object is a function static shared by all callers, who must not delete it.
extern "C" Q_DECL_EXPORT WidgetSupport *talvorPerformanceWidgetSupport()
{
    static QuickWidgetSupport support;
    return &support;
}
