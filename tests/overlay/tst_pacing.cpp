#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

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
    m_window->setProperty("overlayShown", true);
    QTRY_VERIFY_WITH_TIMEOUT(overlay() && overlay()->property("renderTime").toDouble() > 0, 5000);
    const double rate = frameRate(m_window.get(), 2000);
    // Its updates are at most 4 a second (updateInterval 250 ms), and the frames they cause
    // ask for no more; on a loaded machine a frame may come late enough to count as new.
    QVERIFY2(rate < 3, qPrintable(QStringLiteral("the overlay alone renders %1 fps").arg(rate, 0, 'f', 1)));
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

QTEST_MAIN(tst_Pacing)
#include "tst_pacing.moc"
