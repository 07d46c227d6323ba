#ifndef PERFOVERLAY_SCENERUNNER_H
#define PERFOVERLAY_SCENERUNNER_H

#include "quitsignals.h"
#include "runmonitor.h"
#include "runoptions.h"

#include <QtCore/QJsonObject>
#include <QtGui/QImage>
#include <QtQml/QQmlEngine>

#include <memory>

class QQmlComponent;
class QQuickItem;
class QQuickWindow;

// Loads a scene, shows it with the overlay over it, and writes what was asked for at the end.
class SceneRunner : public QObject
{
    Q_OBJECT

public:
    explicit SceneRunner(const RunOptions &options, QObject *parent = nullptr);
    ~SceneRunner() override;

    // Runs the scene to its end; returns the process's exit code.
    int exec();

    // Checks that `path` can be written without changing it; an error message if not.
    static QString checkWritable(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void warnOfSoftwareRenderer();

private:
    Q_DISABLE_COPY(SceneRunner)

    bool load();
    bool createOverlay();
    void finish();
    QJsonObject overlayState() const;
    QString renderLoopName() const;
    bool writeOutputs();

    static void printErrors(const QQmlComponent &component);
    // The QML name of an object's type, for messages: "QtObject" rather than a generated name.
    static QString qmlTypeName(const QObject *object);

    RunOptions m_options;
    // Declared in the order that lets each object outlive those that depend on it.
    QQmlEngine m_engine;
    RunMonitor m_monitor;
    QuitSignals m_quitSignals;
    std::unique_ptr<QQuickWindow> m_ownWindow;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickItem> m_overlay;
    QQuickWindow *m_window = nullptr;
    QImage m_screenshot;
    QJsonObject m_overlayState;
    bool m_finished = false;
    // For a root that created windows: how many, and which was measured (from 1); else 0.
    int m_sceneWindows = 0;
    int m_measuredWindow = 0;
};

#endif
