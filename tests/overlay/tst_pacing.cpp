#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace {

// Runs the event loop for `ms`: QTest::qWait() sleeps between rounds of events, which would
// bunch the frames up.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Frames the window swaps per second over `ms`, after half a second to settle.
double frameRate(QQuickWindow *window, int ms)
{
    runFor(500);
    int frames = 0;
    const QMetaObject::Connection counting =
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    QElapsedTimer clock;
    clock.start();
    runFor(ms);
    QObject::disconnect(counting);
    return frames * 1000.0 / double(clock.elapsed());
}

// Times the calling thread has given up the processor to wait, each ended by a wake-up.
qint64 voluntarySwitches()
{
    QFile file(QStringLiteral("/proc/self/task/%1/status").arg(long(syscall(SYS_gettid))));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = "voluntary_ctxt_switches:";
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toLongLong();
    }
    return -1;
}

// What a window that stands still does over `ms`: the frames it swaps, the firings of
// `timer` (none without one) and the wake-ups of the GUI thread.
struct Stillness
{
    int frames = 0;
    int firings = 0;
    qint64 wakeUps = 0;
};

Stillness stillness(QQuickWindow *window, QObject *timer, int ms)
{
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    std::unique_ptr<QSignalSpy> firings(timer ? new QSignalSpy(timer, SIGNAL(triggered())) : nullptr);
    const qint64 before = voluntarySwitches();
    runFor(ms);
    return {int(frames.count()), firings ? int(firings->count()) : 0, voluntarySwitches() - before};
}

} // namespace

// The overlay must not change how often the program renders: no more frames with it than
// without it while the scene animates, and none of its own while the scene stands still.
class tst_Pacing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void animatingScene_data();
    void animatingScene();
    void stillScene_data();
    void stillScene();
    void stagesStacked();
    void noFontOfItsOwn();

private:
    QObject *overlay() const { return m_window->property("overlay").value<QObject *>(); }

    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;
};

void tst_Pacing::init()
{
    m_engine = new QQmlEngine(this);
    m_engine->addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    QQmlComponent component(m_engine);
    component.setData("import QtQuick 2.15\n"
                      "import QtQuick.Window 2.15\n"
                      "import Talvor.PerformanceOverlay 1.0\n"
                      "Window {\n"
                      "    width: 400; height: 300; visible: true\n"
                      "    property bool animating: false\n"
                      "    property bool overlayShown: false\n"
                      "    property bool stagesShown: false\n"
                      "    readonly property var overlay: loader.item\n"
                      "    Rectangle {\n"
                      "        x: 340; y: 240; width: 40; height: 40; color: 'gray'\n"
                      "        RotationAnimation on rotation {\n"
                      "            from: 0; to: 360; duration: 2000; loops: Animation.Infinite; running: animating\n"
                      "        }\n"
                      "    }\n"
                      "    Loader { id: loader; active: overlayShown; sourceComponent: PerformanceOverlay { active: true; showStages: stagesShown } }\n"
                      "}\n",
                      QUrl::fromLocalFile(QStringLiteral("pacing.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    QVERIFY2(m_window, qPrintable(component.errorString()));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_Pacing::cleanup()
{
    m_window.reset();
    delete std::exchange(m_engine, nullptr);
}

void tst_Pacing::animatingScene_data()
{
    QTest::addColumn<bool>("stages");
    QTest::newRow("graphs") << false;
    QTest::newRow("stages") << true;
}

void tst_Pacing::animatingScene()
{
    QFETCH(bool, stages);
    m_window->setProperty("stagesShown", stages);
    m_window->setProperty("animating", true);
    const double alone = frameRate(m_window.get(), 1500);
    QVERIFY2(alone > 10, qPrintable(QString::number(alone)));
    m_window->setProperty("overlayShown", true);
    const double withOverlay = frameRate(m_window.get(), 1500);
    QVERIFY(overlay());
    QVERIFY(overlay()->property("frameRate").toDouble() > 0);
    // Measuring may slow frames down, never add any.
    QVERIFY2(withOverlay <= alone * 1.1 + 1,
             qPrintable(QStringLiteral("alone %1 fps, with the overlay %2").arg(alone, 0, 'f', 1).arg(withOverlay, 0, 'f', 1)));
}

void tst_Pacing::stillScene_data()
{
    animatingScene_data();
}

void tst_Pacing::stillScene()
{
    QFETCH(bool, stages);
    m_window->setProperty("stagesShown", stages);
    runFor(500);
    const Stillness alone = stillness(m_window.get(), nullptr, 2000);
    QVERIFY2(alone.wakeUps >= 0, "no voluntary_ctxt_switches in /proc/self/task/TID/status");
    m_window->setProperty("overlayShown", true);
    QTRY_VERIFY_WITH_TIMEOUT(overlay() && overlay()->property("renderTime").toDouble() > 0, 5000);
    QObject *timer = overlay()->findChild<QObject *>(QStringLiteral("updateTimer"));
    QVERIFY(timer);
    // Its last update, the frame that shows it, one firing that finds nothing new, and the CPU
    // sampler's stop take about half a second.
    runFor(1500);
    const Stillness shown = stillness(m_window.get(), timer, 2000);
    const QString figures = QStringLiteral("alone %1 wake-ups; with the overlay %2 wake-ups, %3 frames, %4 updates")
                                    .arg(alone.wakeUps).arg(shown.wakeUps).arg(shown.frames).arg(shown.firings);
    qInfo("%s", qPrintable(figures));
    // The frames its own updates cause ask for no more, and nothing wakes it while none come.
    QVERIFY2(shown.frames == 0 && shown.firings == 0, qPrintable(figures));
    // Four updates a second would be eight; a stray event or two may reach either window.
    QVERIFY2(shown.wakeUps <= alone.wakeUps + 2, qPrintable(figures));

    // The program's frames wake it again: an update within about an interval.
    QSignalSpy firings(timer, SIGNAL(triggered()));
    const double frameRateBefore = overlay()->property("frameRate").toDouble();
    QElapsedTimer clock;
    clock.start();
    m_window->setProperty("animating", true);
    QTRY_VERIFY_WITH_TIMEOUT(firings.count() > 0, 5000);
    const qint64 firstUpdate = clock.elapsed();
    const int interval = overlay()->property("updateInterval").toInt();
    QVERIFY2(firstUpdate < 4 * interval, qPrintable(QStringLiteral("first update after %1 ms").arg(firstUpdate)));
    QTRY_VERIFY_WITH_TIMEOUT(overlay()->property("frameRate").toDouble() != frameRateBefore, 5000);
}

// The stages of frames in a window whose GUI thread idles between them: every coloured pixel
// of a column is a stage's colour, the GUI thread's at the bottom, then sync, render and swap.
void tst_Pacing::stagesStacked()
{
    m_window->setProperty("stagesShown", true);
    m_window->setProperty("animating", true);
    m_window->setProperty("overlayShown", true);
    QTRY_VERIFY_WITH_TIMEOUT(overlay(), 5000);
    // The full layout (the loader leaves it no room of its own), a few milliseconds at the
    // full height.
    overlay()->setProperty("width", 340);
    overlay()->setProperty("height", 166);
    overlay()->setProperty("renderTimeRange", 6);
    QTRY_VERIFY_WITH_TIMEOUT(overlay()->property("stageGraph").value<QQuickItem *>(), 5000);
    runFor(1500);
    auto *graph = overlay()->property("stageGraph").value<QQuickItem *>();
    QObject *stageTimes = overlay()->property("stageTimes").value<QObject *>();
    QVERIFY(stageTimes->property("frameCount").toInt() > 10);
    const QImage image = m_window->grabWindow();
    const QRectF rect = graph->mapRectToScene(QRectF(0, 0, graph->width(), graph->height()));
    QVERIFY(QRectF(image.rect()).contains(rect));
    const QColor colours[] = {overlay()->property("guiStageColor").value<QColor>(), overlay()->property("syncStageColor").value<QColor>(),
                              overlay()->property("renderStageColor").value<QColor>(), overlay()->property("swapStageColor").value<QColor>(),
                              overlay()->property("budgetLineColor").value<QColor>()};
    const auto stageOf = [&colours](QRgb pixel) {
        for (int i = 0; i < 5; ++i) {
            const QColor &c = colours[i];
            if (std::abs(qRed(pixel) - c.red()) <= 2 && std::abs(qGreen(pixel) - c.green()) <= 2 && std::abs(qBlue(pixel) - c.blue()) <= 2)
                return i;
        }
        return -1;
    };
    int counts[5] = {};
    int columnsWithBars = 0;
    for (int x = int(rect.left()) + 1; x < int(rect.right()) - 1; ++x) {
        int below = 0;
        bool bar = false;
        for (int y = int(rect.bottom()) - 1; y > int(rect.top()); --y) {
            const int stage = stageOf(image.pixel(x, y));
            if (stage < 0 || stage == 4)
                continue;
            ++counts[stage];
            bar = true;
            QVERIFY2(stage >= below, qPrintable(QStringLiteral("column %1, row %2: stage %3 above stage %4").arg(x).arg(y).arg(stage).arg(below)));
            below = stage;
        }
        columnsWithBars += bar;
    }
    QVERIFY2(columnsWithBars > 10, qPrintable(QString::number(columnsWithBars)));
    // Rendering (glFinish on a software renderer) and swapping never take nothing.
    QVERIFY2(counts[2] + counts[3] > 0, qPrintable(QStringLiteral("%1 %2 %3 %4").arg(counts[0]).arg(counts[1]).arg(counts[2]).arg(counts[3])));
}

// A scene without text pays for no font through the overlay: its labels come from glyphs
// prerendered into the module, so no font file is opened, nor a glyph cache made.
void tst_Pacing::noFontOfItsOwn()
{
    m_window->setProperty("stagesShown", true);
    m_window->setProperty("animating", true);
    m_window->setProperty("overlayShown", true);
    QTRY_VERIFY_WITH_TIMEOUT(overlay() && overlay()->property("renderTime").toDouble() > 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(overlay()->property("stageTimes").value<QObject *>()
                                     && overlay()->property("stageTimes").value<QObject *>()->property("largestStage").toString() != QString(),
                             5000);
    auto *label = overlay()->findChild<QQuickItem *>(QStringLiteral("renderTimeText"));
    QVERIFY(label && label->property("contentWidth").toDouble() > 10);
    runFor(300);
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QRegularExpression font(QStringLiteral("\\.(ttf|otf|ttc|pfb|pcf)(\\.gz)?$"), QRegularExpression::CaseInsensitiveOption);
    for (const QByteArray &line : maps.readAll().split('\n'))
        QVERIFY2(!font.match(QString::fromLocal8Bit(line)).hasMatch(), line.constData());
}

QTEST_MAIN(tst_Pacing)
#include "tst_pacing.moc"
