#ifndef PERFOVERLAY_SIGNALPIPE_H
#define PERFOVERLAY_SIGNALPIPE_H

#include <QtCore/QtGlobal>

// A self-pipe: a signal handler writes a byte into it, and a thread that watches the read end
// (a QSocketNotifier, poll()) learns of the signal. Both ends are non-blocking and
// close-on-exec, so that a handler never blocks and a program started later inherits neither.
class SignalPipe
{
public:
    SignalPipe();
    ~SignalPipe();

    // False when the pipe could not be made; then nothing is written or read.
    bool isValid() const { return m_read >= 0; }
    int readDescriptor() const { return m_read; }

    // Async-signal-safe: writes `byte` without blocking and leaves errno as it was. A byte that
    // finds the pipe full is dropped, with thousands unread before it.
    void write(unsigned char byte) const noexcept;
    // Reads what is there, up to `size` bytes, without blocking; returns how many were read.
    qsizetype read(unsigned char *bytes, qsizetype size) const;

private:
    Q_DISABLE_COPY(SignalPipe)

    int m_read = -1;
    int m_write = -1;
};

#endif
