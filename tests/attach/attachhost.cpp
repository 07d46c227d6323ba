// A small host application for the attach plugin's tests, in one of several forms:
//   attachhost FORM [quit-after-ms [close|crashonquit|- [exit-code]]]
// FORM: widgets, raster, quick, sharedcontext (a QQuickView whose context is shared with one the
// application makes at its start), twowindows, crash, stubborn; quickwidget (a QQuickWidget in a
// QMainWindow), twoquickwidgets, container (a QQuickView in a window container, the main window
// deleted on close), latequickwidget (its QQuickWidget made a second after start-up),
// rendercontrol (a scene rendered offscreen through QQuickRenderControl, a QRasterWindow shown),
// reopen (three windows one after the other: closed and deleted, hidden and deleted, kept),
// slowstart (a QQuickView shown only 6 s after start-up), vanish (a QQuickView that _exit()s
// 3 s after start-up), child (a QQuickView that, at its start, runs a shell writing its environment
// into the file its third argument names), ignoreterm (a QQuickView in an application that
// ignores SIGINT and SIGTERM), hidden (a QQuickView hidden again as soon as it is shown); splash,
// framelesssplash, briefsplash (a first window, then 700 ms later the main QQuickView "main":
// the first a Qt::SplashScreen hidden then and kept, a small frameless window closed then, an ordinary
// window closed then); toggle (a QQuickView
// that, at its 30th frame, asks for the overlay to be hidden in the way its third argument names:
// "self" raises SIGUSR1, "runner" sends it to its parent, "key" presses Ctrl+Shift+F12, "ownkey"
// and "ownshortcut" press it with the window taking the key, or a Shortcut of its own, first); exit (a still
// QQmlApplicationEngine window, or with "moving" the turning square, whose timer calls the C
// library's exit(0) the given time after its first frame); still (a QQmlApplicationEngine window
// in which nothing moves).
// It quits by itself after the given time (none or 0: it runs until it is told to quit) and
// then exits with 7 (or the exit code given), so that a test sees the host's own exit code come
// through. "close" closes
// its main window as a user would once its scene has rendered 30 frames; "crashonquit" crashes
// when it is asked to quit without its window having been closed.
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QRasterWindow>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickRenderControl>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtQuickWidgets/QQuickWidget>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

const QUrl scene(QStringLiteral("qrc:/HostScene.qml"));

// The exit form's render thread, between a synchronisation and the swap of its frame.
std::atomic<bool> drawing{false};
std::atomic<int> swaps{0};

// Registered before the plugin's own exit handler, so run after it: says whether the render
// thread was still drawing then, or drew a frame after.
void reportRenderThread()
{
    const bool busy = drawing.load();
    const int before = swaps.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fputs(busy || swaps.load() != before ? "exit: the render thread was drawing\n" : "exit: the render thread was at rest\n", stderr);
}

QQuickWidget *quickWidget()
{
    auto *widget = new QQuickWidget;
    widget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    widget->setSource(scene);
    return widget;
}

// A window that takes F12 itself, with any modifiers.
class KeyTakingView : public QQuickView
{
protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_F12)
            event->accept();
        else
            QQuickView::keyPressEvent(event);
    }
};

// A scene rendered into a framebuffer object of its own, never shown.
struct RenderControlScene
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    QQuickRenderControl control;
    QQuickWindow window{&control};
    QQmlEngine engine;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    QTimer timer;

    bool start()
    {
        QSurfaceFormat format;
        format.setDepthBufferSize(24);
        format.setStencilBufferSize(8);
        context.setFormat(format);
        context.create();
        surface.setFormat(context.format());
        surface.create();
        QQmlComponent component(&engine, scene);
        auto *root = qobject_cast<QQuickItem *>(component.create());
        if (!root || !context.makeCurrent(&surface))
            return false;
        root->setParentItem(window.contentItem());
        window.resize(320, 240);
        window.contentItem()->setSize(QSizeF(320, 240));
        control.initialize(&context);
        fbo = std::make_unique<QOpenGLFramebufferObject>(QSize(320, 240), QOpenGLFramebufferObject::CombinedDepthStencil);
        window.setRenderTarget(fbo.get());
        QObject::connect(&timer, &QTimer::timeout, &window, [this] {
            context.makeCurrent(&surface);
            control.polishItems();
            control.sync();
            control.render();
            context.functions()->glFlush();
        });
        timer.start(16);
        return true;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    const char *form = argc > 1 ? argv[1] : "quick";
    // The toggle form's key presses come through QtTest, which takes a QtWidgets application
    // where QtWidgets is linked.
    const bool widgets = std::strcmp(form, "widgets") == 0 || std::strstr(form, "quickwidget") || std::strcmp(form, "container") == 0
            || std::strcmp(form, "toggle") == 0;
    // A QQuickView whose context is shared with one the application makes at its start.
    if (std::strcmp(form, "sharedcontext") == 0)
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (std::strcmp(form, "ignoreterm") == 0) {
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
    }
    std::unique_ptr<QGuiApplication> app(widgets ? new QApplication(argc, argv) : new QGuiApplication(argc, argv));
    const int quitAfterMs = argc > 2 ? std::atoi(argv[2]) : 0;
    const bool exits = std::strcmp(form, "exit") == 0;
    if (quitAfterMs > 0 && !exits)
        QTimer::singleShot(quitAfterMs, app.get(), &QCoreApplication::quit);
    const char *ending = argc > 3 ? argv[3] : "";

    std::unique_ptr<QLabel> label;
    std::unique_ptr<QRasterWindow> raster;
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> plainWindow;
    std::unique_ptr<RenderControlScene> offscreen;
    std::function<void(int)> open;      // the reopen form's next window
    QPointer<QWidget> mainWindow;       // deleted on close in the container form
    QPointer<QQuickView> splashWindow;  // the splash forms' first window, until it is deleted
    QQuickWindow *sceneWindow = nullptr; // whose frames "close" counts
    if (std::strcmp(form, "widgets") == 0) {
        label = std::make_unique<QLabel>(QStringLiteral("A QtWidgets window"));
        label->show();
    } else if (std::strcmp(form, "raster") == 0) {
        // A QGuiApplication window that is not Qt Quick's.
        raster = std::make_unique<QRasterWindow>();
        raster->resize(200, 100);
        raster->show();
    } else if (std::strcmp(form, "rendercontrol") == 0) {
        offscreen = std::make_unique<RenderControlScene>();
        if (!offscreen->start())
            return 1;
        raster = std::make_unique<QRasterWindow>();
        raster->setTitle(QStringLiteral("rendercontrol"));
        raster->resize(320, 240);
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
            // A title that looks like a placeholder: it is printed as it is.
            plainWindow->setTitle(QStringLiteral("second, 100%1"));
            plainWindow->setColor(QColor(QStringLiteral("#402030")));
            plainWindow->resize(300, 200);
            plainWindow->show();
        }, Qt::QueuedConnection);
    } else if (std::strcmp(form, "still") == 0) {
        // Nothing in it moves: it draws only when shown, and when the overlay changes.
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->loadData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                         "Window { visible: true; title: \"still\"; width: 320; height: 240; color: \"#203040\" }\n");
        if (engine->rootObjects().isEmpty())
            return 1;
    } else if (exits) {
        // Nothing moves, unless "moving": only a plugin asking for frames keeps its render thread busy.
        engine = std::make_unique<QQmlApplicationEngine>();
        if (std::strcmp(ending, "moving") == 0)
            engine->load(QUrl(QStringLiteral("qrc:/hostwindow.qml")));
        else
            engine->loadData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                         "Window { visible: true; title: \"exit\"; width: 320; height: 240; color: \"#203040\" }\n");
        auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
        if (!window)
            return 1;
        QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [] { drawing.store(true); }, Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
            drawing.store(false);
            ++swaps;
        }, Qt::DirectConnection);
        std::atexit(reportRenderThread);
        QObject::connect(window, &QQuickWindow::frameSwapped, app.get(), [quitAfterMs, timing = false]() mutable {
            if (!std::exchange(timing, true))
                QTimer::singleShot(quitAfterMs, [] { std::exit(0); });
        }, Qt::QueuedConnection);
    } else if (std::strcmp(form, "reopen") == 0) {
        // Each window gets 15 frames (the first 2 s as well); the first is closed and deleted,
        // the second hidden and deleted, the third kept until the application quits.
        app->setQuitOnLastWindowClosed(false);
        open = [&open, &app, &view](int number) {
            auto *window = new QQuickView;
            if (number == 3)
                view.reset(window);
            window->setTitle(QStringLiteral("reopen %1").arg(number));
            window->setSource(scene);
            QElapsedTimer shown;
            shown.start();
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, frames = 0, done = false, number, shown, &open, &app]() mutable {
                // The first one stays long enough not to pass for a splash screen.
                if (done || ++frames < 15 || (number == 1 && shown.elapsed() < 2000))
                    return;
                done = true;
                if (number == 1)
                    window->close();
                else if (number == 2)
                    window->hide();
                if (number < 3) {
                    window->deleteLater();
                    open(number + 1);
                } else {
                    app->quit();
                }
            }, Qt::QueuedConnection);
            window->show();
        };
        open(1);
    } else if (std::strcmp(form, "quickwidget") == 0 || std::strcmp(form, "latequickwidget") == 0) {
        auto *window = new QMainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QString::fromLatin1(form));
        window->resize(320, 240);
        mainWindow = window;
        if (std::strcmp(form, "quickwidget") == 0) {
            QQuickWidget *widget = quickWidget();
            window->setCentralWidget(widget);
            sceneWindow = widget->quickWindow();
        } else {
            window->setCentralWidget(new QLabel(QStringLiteral("The scene comes in a second")));
            QTimer::singleShot(1000, window, [window] { window->setCentralWidget(quickWidget()); });
        }
        window->show();
    } else if (std::strcmp(form, "twoquickwidgets") == 0) {
        auto *window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("twoquickwidgets"));
        auto *layout = new QHBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        QQuickWidget *first = quickWidget();
        layout->addWidget(first);
        layout->addWidget(quickWidget());
        window->resize(640, 240);
        mainWindow = window;
        sceneWindow = first->quickWindow();
        window->show();
    } else if (std::strcmp(form, "container") == 0) {
        auto *window = new QMainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("container"));
        auto *embedded = new QQuickView;
        embedded->setTitle(QStringLiteral("embedded"));
        embedded->setResizeMode(QQuickView::SizeRootObjectToView);
        embedded->setSource(scene);
        window->setCentralWidget(QWidget::createWindowContainer(embedded));
        window->resize(320, 240);
        mainWindow = window;
        sceneWindow = embedded;
        window->show();
    } else if (std::strcmp(form, "vanish") == 0) {
        view = std::make_unique<QQuickView>();
        view->setTitle(QStringLiteral("vanish"));
        view->setSource(scene);
        view->show();
        QTimer::singleShot(3000, [] { ::_exit(0); });
    } else if (std::strcmp(form, "child") == 0) {
        view = std::make_unique<QQuickView>();
        view->setTitle(QStringLiteral("child"));
        view->setSource(scene);
        view->show();
        QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("env > \"$0\""), QString::fromLocal8Bit(ending)});
    } else if (std::strcmp(form, "hidden") == 0) {
        view = std::make_unique<QQuickView>();
        view->setTitle(QStringLiteral("hidden"));
        view->setSource(scene);
        view->show();
        QTimer::singleShot(0, view.get(), &QWindow::hide);
    } else if (std::strstr(form, "splash")) {
        // What programs show before their main window, which comes once the first one has gone.
        auto *splash = new QQuickView;
        splashWindow = splash;
        splash->setTitle(QStringLiteral("splash"));
        splash->setSource(scene);
        if (std::strcmp(form, "splash") == 0)
            splash->setFlags(Qt::SplashScreen);
        else if (std::strcmp(form, "framelesssplash") == 0)
            splash->setFlags(Qt::Window | Qt::FramelessWindowHint);
        else
            splash->resize(640, 480);
        splash->show();
        view = std::make_unique<QQuickView>();
        view->setTitle(QStringLiteral("main"));
        view->setSource(scene);
        QTimer::singleShot(700, splash, [splash, form, &view] {
            // The main window first: the splash going alone would be the last window closed.
            view->show();
            if (std::strcmp(form, "splash") == 0) {
                splash->hide();  // and kept, as QML keeps a Window it has hidden
            } else {
                splash->close();
                splash->deleteLater();
            }
        });
    } else if (std::strcmp(form, "toggle") == 0) {
        const QByteArray how = ending;
        // The application's own use of the combination: its window takes the key (whether the
        // window is active or not, which windows of other tests on the display may decide), or
        // a shortcut of its own.
        view = how == "ownkey" ? std::make_unique<KeyTakingView>() : std::make_unique<QQuickView>();
        view->setTitle(QStringLiteral("toggle"));
        view->setSource(scene);
        if (how == "ownshortcut") {
            QQmlComponent own(view->engine());
            own.setData("import QtQuick 2.15\n"
                        "Item { Shortcut { sequence: \"Ctrl+Shift+F12\"; context: Qt.ApplicationShortcut; onActivated: {} } }\n",
                        QUrl());
            auto *item = qobject_cast<QQuickItem *>(own.create());
            if (!item)
                return 1;
            item->setParent(view.get());
            item->setParentItem(view->rootObject());
        }
        view->show();
        QQuickView *window = view.get();
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, how, frames = 0]() mutable {
            if (++frames != 30)
                return;
            if (how == "self")
                ::kill(::getpid(), SIGUSR1);
            else if (how == "runner")
                ::kill(::getppid(), SIGUSR1);
            else
                QTest::keyClick(window, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
            std::fprintf(stderr, "attachhost: toggle asked for\n");
        }, Qt::QueuedConnection);
    } else if (std::strcmp(form, "slowstart") == 0) {
        view = std::make_unique<QQuickView>();
        view->setTitle(QStringLiteral("slowstart"));
        view->setSource(scene);
        QTimer::singleShot(6000, view.get(), &QWindow::show);
    } else {
        view = std::make_unique<QQuickView>();
        view->setTitle(QStringLiteral("quick"));
        view->setSource(scene);
        view->show();
        if (std::strcmp(form, "crash") == 0)
            QTimer::singleShot(500, [] { std::abort(); });
    }

    bool closed = false;
    if (mainWindow) {
        // A user's close: through the window system's close request, as a window manager sends it.
        if (std::strcmp(ending, "close") == 0 && sceneWindow) {
            QObject::connect(sceneWindow, &QQuickWindow::afterRendering, mainWindow, [frames = 0, &mainWindow]() mutable {
                if (++frames == 30 && mainWindow)
                    QMetaObject::invokeMethod(mainWindow, [&mainWindow] { mainWindow->windowHandle()->close(); }, Qt::QueuedConnection);
            }, Qt::DirectConnection);
        }
        QObject::connect(qobject_cast<QApplication *>(app.get()), &QApplication::lastWindowClosed, [&closed] { closed = true; });
        if (std::strcmp(ending, "crashonquit") == 0) {
            // As some applications do: quitting with the window still open tears it down wrongly.
            QObject::connect(app.get(), &QCoreApplication::aboutToQuit, [&closed] {
                if (!closed)
                    std::raise(SIGSEGV);
            });
        }
    }

    int code = app->exec();
    // One that will not quit: asked to, it carries on.
    while (std::strcmp(form, "stubborn") == 0)
        code = app->exec();
    // Windows the application still holds go before it.
    delete mainWindow.data();
    delete splashWindow.data();
    if (quitAfterMs <= 0)
        return code;
    return code == 0 ? (argc > 4 ? std::atoi(argv[4]) : 7) : code;
}
