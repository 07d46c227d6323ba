// A QQmlApplicationEngine application with the performance overlay added from C++ when
// PERFORMANCE_OVERLAY is set: its own QML stays untouched.
#include <QtCore/QDebug>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;

    // The overlay over everything in the window; it takes no input. Without the module the
    // application runs on without it.
    if (!qEnvironmentVariableIsEmpty("PERFORMANCE_OVERLAY")) {
        QQmlComponent overlay(&engine);
        overlay.setData("import Talvor.PerformanceOverlay 1.0\n"
                        "PerformanceOverlay { x: 8; y: 8; z: 1000 }\n",
                        QUrl());
        if (auto *item = qobject_cast<QQuickItem *>(overlay.create())) {
            item->setParent(window); // deleted with the window
            item->setParentItem(window->contentItem());
        } else {
            qWarning().noquote() << "No performance overlay:" << overlay.errorString();
        }
    }

    return app.exec();
}
