// The guard that holds off an end by force while outputs are put in place. Its state is the
// process's, and an end closes it for good: each case runs in a child process of its own, and
// the child's exit status tells what happened there.
#include "commitguard.h"
#include "outputfiles.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit statuses of the children.
constexpr int endedByDeferredEnd = 40;
constexpr int endedAtOnce = 41;
constexpr int wrongTurn = 42;
constexpr int carriedOn = 43;
constexpr int endedBeforeReplacing = 44;

void endProcess(int code, bool committed)
{
    ::_exit(committed ? code : endedBeforeReplacing);
}

// Runs `body` in a child process; returns its exit status, or -1 if it did not exit.
int inChild(const std::function<void()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(carriedOn);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCommitGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endDeferredToTheCommitsEnd();
    void endAtOnceOutsideACommit();
    void endDuringABlockingWrite();
};

void TestCommitGuard::endDeferredToTheCommitsEnd()
{
    // Asked during a commit, the end waits for it, and then happens before anything else runs.
    QCOMPARE(inChild([] {
        CommitGuard guard;
        if (CommitGuard::endNowOrDefer(&endProcess, endedByDeferredEnd) || !CommitGuard::closed())
            ::_exit(wrongTurn);
        // A second ask changes nothing: the first end is still the one to come.
        if (CommitGuard::endNowOrDefer(&endProcess, wrongTurn))
            ::_exit(wrongTurn);
    }), endedByDeferredEnd);
    // If the commit then lets a blocking write go on outside, before it has replaced any file,
    // the end happens there.
    QCOMPARE(inChild([] {
        CommitGuard guard;
        if (CommitGuard::endNowOrDefer(&endProcess, endedByDeferredEnd))
            ::_exit(wrongTurn);
        guard.release();
    }), endedBeforeReplacing);
}

void TestCommitGuard::endAtOnceOutsideACommit()
{
    // With no commit under way the end may happen at once, and no commit begins after it.
    QCOMPARE(inChild([] {
        if (!CommitGuard::endNowOrDefer(nullptr, 0))
            ::_exit(wrongTurn);
        // Whoever closed the guard ends the process; until then a commit waits.
        std::signal(SIGALRM, [](int) { ::_exit(endedAtOnce); });
        ::alarm(1);
        CommitGuard guard;
        ::_exit(wrongTurn);
    }), endedAtOnce);
}

void TestCommitGuard::endDuringABlockingWrite()
{
    // A commit writing into a named pipe whose reader has stopped: an end then is not held off,
    // and the files beside it are as they were.
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before.txt"));
    const QString after = dir.filePath(QStringLiteral("after.txt"));
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    QVERIFY(writeFile(before, "old"));
    QVERIFY(writeFile(after, "old"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);

    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        struct sigaction action = {};
        action.sa_handler = [](int) {
            if (CommitGuard::endNowOrDefer(&endProcess, endedByDeferredEnd))
                ::_exit(endedAtOnce);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, nullptr);
        OutputFiles files;
        files.open(before)->write("new");
        files.open(pipe)->write(QByteArray(1 << 20, 'x')); // far more than a pipe holds
        files.open(after)->write("new");
        files.commit();
        ::_exit(carriedOn);
    }
    // The child in its write, which the unread pipe soon blocks.
    int queued = 0;
    QTRY_VERIFY_WITH_TIMEOUT(::ioctl(reader, FIONREAD, &queued) == 0 && queued > 0, 20000);
    QCOMPARE(::kill(pid, SIGUSR1), 0);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    ::close(reader);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), endedAtOnce);
    QCOMPARE(contents(before), QByteArray("old"));
    QCOMPARE(contents(after), QByteArray("old"));
}

QTEST_GUILESS_MAIN(TestCommitGuard)
#include "tst_commitguard.moc"
