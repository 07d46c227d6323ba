// The self-pipe under the runner's and the attach plugin's signal handlers: a handler never
// blocks and leaves errno as it was.
#include "signalpipe.h"

#include <QtTest/QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace {

const SignalPipe *handlerPipe = nullptr;

void handle(int signal)
{
    handlerPipe->write(static_cast<unsigned char>(signal));
}

} // namespace

class TestSignalPipe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromHandler();
};

void TestSignalPipe::fromHandler()
{
    SignalPipe pipe;
    QVERIFY(pipe.isValid());
    handlerPipe = &pipe;
    struct sigaction action = {};
    action.sa_handler = &handle;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    QCOMPARE(sigaction(SIGUSR1, &action, &previous), 0);

    // The signal's byte arrives, and errno is the interrupted code's.
    errno = EDOM;
    QCOMPARE(::raise(SIGUSR1), 0);
    QCOMPARE(errno, EDOM);
    unsigned char bytes[256];
    QCOMPARE(pipe.read(bytes, sizeof bytes), qsizetype(1));
    QCOMPARE(int(bytes[0]), SIGUSR1);
    // Nothing more to read: the reader returns at once.
    QCOMPARE(pipe.read(bytes, sizeof bytes), qsizetype(0));

    // A full pipe, as when the reading thread is stuck: writes, and the handler, drop their
    // byte and return. A mebibyte is more than any pipe holds.
    constexpr int many = 1 << 20;
    for (int i = 0; i < many; ++i)
        pipe.write(0);
    errno = EDOM;
    QCOMPARE(::raise(SIGUSR1), 0);
    QCOMPARE(errno, EDOM);
    qsizetype read = 0;
    for (qsizetype n; (n = pipe.read(bytes, sizeof bytes)) > 0;)
        read += n;
    QVERIFY2(read > 0 && read < many, qPrintable(QString::number(read)));

    // The reader never blocks, and a program started later does not inherit it.
    QVERIFY(::fcntl(pipe.readDescriptor(), F_GETFD) & FD_CLOEXEC);
    QVERIFY(::fcntl(pipe.readDescriptor(), F_GETFL) & O_NONBLOCK);

    QCOMPARE(sigaction(SIGUSR1, &previous, nullptr), 0);
    handlerPipe = nullptr;
}

QTEST_GUILESS_MAIN(TestSignalPipe)
#include "tst_signalpipe.moc"
