#ifndef TALVOR_ATTACHSTATUS_H
#define TALVOR_ATTACHSTATUS_H

#include <QtCore/QByteArray>

// Tells `perfoverlay --` what the plugin found, one line at a time, through the named pipe that
// PERFORMANCE_OVERLAY_STATUS names: the runner cannot see the program's windows itself.
class AttachStatus
{
public:
    // Opens the pipe the environment names, if any, and removes the variable, so that programs
    // the host starts do not write into it.
    AttachStatus();
    ~AttachStatus();

    // Whether a runner listens.
    bool isOpen() const { return m_fd >= 0; }
    // Sends "WORD TEXT"; never blocks, and a runner gone away is not an error.
    void send(const char *word, const QByteArray &text = QByteArray());

private:
    Q_DISABLE_COPY(AttachStatus)

    int m_fd = -1;
};

#endif
