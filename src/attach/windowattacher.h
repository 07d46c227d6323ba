#ifndef TALVOR_WINDOWATTACHER_H
#define TALVOR_WINDOWATTACHER_H

#include "attachoptions.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>
#include <vector>

class AttachedWindow;
class AttachSignals;
class OutputFiles;
class QQmlEngine;
class QQuickWindow;

// Puts one overlay over every Qt Quick window the host application shows, and writes what
// they measured when the application quits, is interrupted, or reaches the asked-for limit.
class WindowAttacher : public QObject
{
    Q_OBJECT

public:
    explicit WindowAttacher(QObject *parent = nullptr);
    ~WindowAttacher() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(WindowAttacher)

    enum class End { Quit, Frames, Duration, Signal };

    void follow(QQuickWindow *window);
    void attach(AttachedWindow *record);
    QQmlEngine *engineFor(QQuickWindow *window);
    void addImportPath(QQmlEngine *engine) const;
    void checkFrameLimit();
    void finish(End end);
    bool writeOutputs(End end);
    void writeReport(End end, OutputFiles *files);

    static void printMessage(const QString &message);

    AttachOptions m_options;
    std::vector<std::unique_ptr<AttachedWindow>> m_windows;
    std::unique_ptr<QQmlEngine> m_ownEngine;
    AttachSignals *m_signals = nullptr;
    QString m_importPath;
    bool m_started = false;
    bool m_finished = false;
    bool m_explained = false;  // why nothing is measured has been said
};

#endif
