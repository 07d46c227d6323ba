// A QQmlApplicationEngine application with the performance overlay added from C++:
// its own QML stays untouched, and the overlay shows when PERFORMANCE_OVERLAY is set.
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

    // The overlay over everything in the window; it takes no input.
    QQmlComponent overlay(&engine);
    overlay.setData("import Talvor.PerformanceOverlay 1.0\n"
                    "PerformanceOverlay { x: 8; y: 8; z: 1000 }\n",
                    QUrl());
    auto *item = qobject_cast<QQuickItem *>(overlay.create());
    if (!item) {
        qWarning().noquote() << overlay.errorString();
        return 1;
    }
    item->setParent(window);
    item->setParentItem(window->contentItem());

    return app.exec();
}
