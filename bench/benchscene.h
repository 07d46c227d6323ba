#ifndef TVX_BENCHSCENE_H
#define TVX_BENCHSCENE_H

#include <QtCore/QEventLoop>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <functional>
#include <memory>

// A busy scene, animated on every frame, in a window of its own, built without the module's
// plugin: the QML file named by TVX_BENCH_SCENE (its root an Item), else bench/scene.qml.
class TVXBenchScene
{
public:
    static QString sceneFile();

    TVXBenchScene();
    // Hides the window first, so that no frame is rendering while its items go.
    ~TVXBenchScene();

    bool isValid() const { return m_root != nullptr; }
    QQuickWindow *window() { return &m_window; }
    QQmlEngine *engine() { return &m_engine; }

    // Shows the window and runs the event loop until `done` returns true, checked whenever
    // `wake()` is called, or until `timeoutMs` has passed. Returns whether `done` came true.
    bool run(const std::function<bool()> &done, int timeoutMs);
    // Wakes run() from any thread.
    void wake();

private:
    Q_DISABLE_COPY(TVXBenchScene)

    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QQuickItem> m_root;
    // Receives wake() calls in the GUI thread.
    QObject m_context;
    QEventLoop *m_loop = nullptr;
    std::function<bool()> m_done;
};

#endif
