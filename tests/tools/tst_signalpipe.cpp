// The self-pipe under the runner's and the attach plugin's signal handlers: a handler never
// blocks and leaves errno as it was. The watcher over it: which signals it takes and gives back,
// and what it delivers.
#include "signalpipe.h"
#include "signalwatcher.h"

#include <QtTest/QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace {

const SignalPipe *handlerPipe = nullptr;

void handle(int signal)
{
    handlerPipe->write(static_cast<unsigned char>(signal));
}

// An application's own handler.
void applicationHandler(int)
{
}

// What is installed for `signal`: SIG_DFL, SIG_IGN or a handler.
void (*currentHandler(int signal))(int)
{
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

// A filter that lets the first signal through, as the attach plugin's does; it changes errno.
std::atomic<int> filtered{0};
bool firstOnly(int)
{
    errno = ERANGE;
    return filtered.fetch_add(1) == 0;
}

} // namespace

class TestSignalPipe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromHandler();
    void watcherTakeover_data();
    void watcherTakeover();
    void watcherDelivery();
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

using Handler = void (*)(int);
Q_DECLARE_METATYPE(Handler)

void TestSignalPipe::watcherTakeover_data()
{
    QTest::addColumn<bool>("fromDefault");
    QTest::addColumn<Handler>("before");
    QTest::addColumn<bool>("replacedMeanwhile"); // the application installs its own while watched
    QTest::addColumn<bool>("taken");
    QTest::addColumn<Handler>("after");

    const Handler own = &applicationHandler;
    QTest::newRow("always, default") << false << Handler(SIG_DFL) << false << true << Handler(SIG_DFL);
    // The runner started as a background job: it ends at the signal all the same, then by default.
    QTest::newRow("always, ignored") << false << Handler(SIG_IGN) << false << true << Handler(SIG_DFL);
    QTest::newRow("from default, default") << true << Handler(SIG_DFL) << false << true << Handler(SIG_DFL);
    QTest::newRow("from default, ignored") << true << Handler(SIG_IGN) << false << false << Handler(SIG_IGN);
    QTest::newRow("from default, handled") << true << own << false << false << own;
    QTest::newRow("from default, handled later") << true << Handler(SIG_DFL) << true << true << own;
    QTest::newRow("always, handled later") << false << Handler(SIG_DFL) << true << true << own;
}

// Which signals a watcher takes, and what it leaves when it goes.
void TestSignalPipe::watcherTakeover()
{
    QFETCH(bool, fromDefault);
    QFETCH(Handler, before);
    QFETCH(bool, replacedMeanwhile);
    QFETCH(bool, taken);
    QFETCH(Handler, after);

    std::signal(SIGUSR2, before);
    {
        SignalWatcher watcher({SIGUSR2}, fromDefault ? SignalWatcher::Takeover::FromDefault : SignalWatcher::Takeover::Always);
        QCOMPARE(watcher.watches(SIGUSR2), taken);
        QCOMPARE(watcher.watchesAny(), taken);
        QCOMPARE(currentHandler(SIGUSR2) == before, !taken);
        if (taken) {
            QSignalSpy received(&watcher, &SignalWatcher::received);
            QCOMPARE(::raise(SIGUSR2), 0);
            QTRY_COMPARE(received.count(), 1);
            QCOMPARE(received.first().first().toInt(), SIGUSR2);
        }
        if (replacedMeanwhile)
            std::signal(SIGUSR2, &applicationHandler);
    }
    QVERIFY(currentHandler(SIGUSR2) == after);
    std::signal(SIGUSR2, SIG_DFL);
}

// Each signal has one watcher; signals that came together are delivered in order, those a
// filter stops are not, and errno is the interrupted code's. A watcher whose owner reads the
// pipe emits nothing.
void TestSignalPipe::watcherDelivery()
{
    filtered = 0;
    auto first = std::make_unique<SignalWatcher>(std::initializer_list<int>{SIGUSR1}, SignalWatcher::Takeover::Always,
                                                 &firstOnly, SignalWatcher::Delivery::Received);
    SignalWatcher second({SIGUSR1, SIGUSR2}, SignalWatcher::Takeover::Always);
    QVERIFY(first->watches(SIGUSR1));
    QVERIFY(!second.watches(SIGUSR1));
    QVERIFY(second.watches(SIGUSR2));
    QSignalSpy firstReceived(first.get(), &SignalWatcher::received);
    QSignalSpy secondReceived(&second, &SignalWatcher::received);

    errno = EDOM;
    QCOMPARE(::raise(SIGUSR2), 0);
    QCOMPARE(::raise(SIGUSR1), 0);
    QCOMPARE(::raise(SIGUSR1), 0);
    QCOMPARE(::raise(SIGUSR2), 0);
    QCOMPARE(errno, EDOM);
    QTRY_COMPARE(secondReceived.count(), 2);
    QTRY_COMPARE(firstReceived.count(), 1);
    QCOMPARE(filtered.load(), 2);
    QCOMPARE(firstReceived.first().first().toInt(), SIGUSR1);
    QCOMPARE(secondReceived.at(1).first().toInt(), SIGUSR2);

    // Given back, the signal can be taken again, by a watcher whose owner reads its pipe.
    first.reset();
    QVERIFY(currentHandler(SIGUSR1) == Handler(SIG_DFL));
    SignalWatcher owned({SIGUSR1}, SignalWatcher::Takeover::Always, nullptr, SignalWatcher::Delivery::Owner);
    QVERIFY(owned.watches(SIGUSR1));
    QSignalSpy ownedReceived(&owned, &SignalWatcher::received);
    QCOMPARE(::raise(SIGUSR1), 0);
    unsigned char byte = 0;
    QCOMPARE(owned.pipe().read(&byte, 1), qsizetype(1));
    QCOMPARE(int(byte), SIGUSR1);
    QCoreApplication::processEvents();
    QCOMPARE(ownedReceived.count(), 0);
    QCOMPARE(firstReceived.count(), 1);
}

QTEST_GUILESS_MAIN(TestSignalPipe)
#include "tst_signalpipe.moc"
