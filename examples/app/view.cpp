// A QQuickView application with the performance overlay added from C++ when
// PERFORMANCE_OVERLAY is set: its own QML stays untouched.
#include <QtCore/QDebug>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);

    QQuickView view;
    view.setTitle(QStringLiteral("Overlay example (QQuickView)"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/Scene.qml")));
    if (view.status() != QQuickView::Ready)
        return 1;

    // The overlay beside the root item, over it; it takes no input. Without the module the
    // application runs on without it.
    if (!qEnvironmentVariableIsEmpty("PERFORMANCE_OVERLAY")) {
        QQmlComponent overlay(view.engine());
        overlay.setData("import Talvor.PerformanceOverlay 1.0\n"
                        "PerformanceOverlay { x: 8; y: 8; z: 1000 }\n",
                        QUrl());
        if (auto *item = qobject_cast<QQuickItem *>(overlay.create())) {
            item->setParent(&view); // deleted with the view
            item->setParentItem(view.contentItem());
        } else {
            qWarning().noquote() << "No performance overlay:" << overlay.errorString();
        }
    }

    view.show();
    return app.exec();
}
