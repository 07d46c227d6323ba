// A small host application for the attach plugin's tests, in one of several forms:
//   attachhost widgets|raster|quick|twowindows|crash|stubborn [quit-after-ms]
// It quits by itself after the given time (none: it runs until it is told to quit) and then
// exits with 7, so that a test sees the host's own exit code come through.
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QRasterWindow>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char *argv[])
{
    const char *form = argc > 1 ? argv[1] : "quick";
    const bool widgets = std::strcmp(form, "widgets") == 0;
    std::unique_ptr<QGuiApplication> app(widgets ? new QApplication(argc, argv) : new QGuiApplication(argc, argv));
    if (argc > 2)
        QTimer::singleShot(std::atoi(argv[2]), app.get(), &QCoreApplication::quit);

    std::unique_ptr<QLabel> label;
    std::unique_ptr<QRasterWindow> raster;
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> plainWindow;
    if (widgets) {
        label = std::make_unique<QLabel>(QStringLiteral("A QtWidgets window"));
        label->show();
    } else if (std::strcmp(form, "raster") == 0) {
        // A QGuiApplication window that is not Qt Quick's.
        raster = std::make_unique<QRasterWindow>();
        raster->resize(200, 100);
        raster->show();
    } else if (std::strcmp(form, "twowindows") == 0) {
        // One window from QML, and later, once that one has shown its first frame, one with
        // no QML at all: the first cannot have rendered all its measured frames by then,
        // however fast or slow the machine.
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->load(QUrl(QStringLiteral("qrc:/hostwindow.qml")));
        auto *first = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
        if (!first)
            return 1;
        QObject::connect(first, &QQuickWindow::frameSwapped, app.get(), [&plainWindow] {
            if (plainWindow)
                return;
            plainWindow = std::make_unique<QQuickWindow>();
            plainWindow->setTitle(QStringLiteral("second"));
            plainWindow->setColor(QColor(QStringLiteral("#402030")));
            plainWindow->resize(300, 200);
            plainWindow->show();
        }, Qt::QueuedConnection);
    } else {
        view = std::make_unique<QQuickView>();
        view->setTitle(QStringLiteral("quick"));
        view->setSource(QUrl(QStringLiteral("qrc:/HostScene.qml")));
        view->show();
        if (std::strcmp(form, "crash") == 0)
            QTimer::singleShot(500, [] { std::abort(); });
    }

    int code = app->exec();
    // One that will not quit: asked to, it carries on.
    while (std::strcmp(form, "stubborn") == 0)
        code = app->exec();
    return code == 0 ? 7 : code;
}
