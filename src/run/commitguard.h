#ifndef PERFOVERLAY_COMMITGUARD_H
#define PERFOVERLAY_COMMITGUARD_H

#include <QtCore/QtGlobal>

// Holds off an end by force while outputs are being put in place, so that the end finds either
// every file as it was or every output written, never a part of them. OutputFiles::commit()
// holds it; whatever ends the process at once (a second signal) asks it first. One for the
// process, for one commit at a time: its state is lock-free and may be asked from a signal
// handler.
class CommitGuard
{
public:
    // What a deferred end does, with its argument, on the committing thread: once the commit it
    // waited for has put everything in place (`committed`), or as the commit lets a blocking write
    // go on outside the guard before it has replaced any file. If it returns, the committing
    // thread goes on, and the guard stays closed.
    using End = void (*)(int argument, bool committed);

    // Begins a commit for the scope of the guard. If the process is already being ended by
    // force, the thread waits here for that end: nothing is begun that it would cut short.
    CommitGuard();
    // Ends the commit; an end asked for meanwhile happens now (its `End` is called).
    ~CommitGuard();

    // Lets a blocking write (a named pipe, a terminal) go on outside the guard, before any file
    // is replaced: an end asked for meanwhile is not held off, and one held off so far happens
    // now. Afterwards resume() takes the guard again, waiting like the constructor if the
    // process is being ended.
    void release();
    void resume();

    // Async-signal-safe. Returns true when the process may be ended now: no commit is under
    // way, and none will begin. Returns false when a commit is under way: `end` (may be null)
    // is then called with `argument` by the committing thread as soon as its commit is over.
    static bool endNowOrDefer(End end, int argument);
    // Whether an end by force has closed the guard.
    static bool closed();

private:
    Q_DISABLE_COPY(CommitGuard)

    static void enter();
    static void leave(bool committed);

    bool m_held = false;
};

#endif
