#ifndef TALVOR_ATTACHCONTROL_H
#define TALVOR_ATTACHCONTROL_H

#include <QtCore/QObject>

class QSocketNotifier;

// What `perfoverlay --` asks of the plugin, through the named pipe PERFORMANCE_OVERLAY_CONTROL
// names: to write what was measured now, for a program that will not end at a signal, and how
// far the run has come, for its live progress line.
class AttachControl : public QObject
{
    Q_OBJECT

public:
    // Opens the pipe the environment names, if any, and removes the variable.
    explicit AttachControl(QObject *parent = nullptr);
    ~AttachControl() override;

Q_SIGNALS:
    // "finish SIGNAL": write what was measured, the run ended by that signal (SIGINT or SIGTERM,
    // the one the runner was ended by).
    void finishRequested(int signal);
    // "progress": tell how far the run has come.
    void progressRequested();

private:
    Q_DISABLE_COPY(AttachControl)

    void read();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
};

#endif
