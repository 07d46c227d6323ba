// The measuring items written into a QQuickWidget's own QML: its scene renders offscreen under
// QQuickRenderControl, on the GUI thread, and they measure it all the same.
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuickWidgets/QQuickWidget>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

class TestQuickWidgetItems : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void measured_data();
    void measured();
};

void TestQuickWidgetItems::measured_data()
{
    QTest::addColumn<QString>("timerType");
    QTest::addColumn<QString>("inForce");  // the method that measures, as RenderingTimes names it

    // llvmpipe has both kinds of timer query; the library's own choice is the ARB one.
    QTest::newRow("Automatic") << "Automatic" << "ARBTimerQuery";
    QTest::newRow("Trivial") << "Trivial" << "Trivial";
    QTest::newRow("ARBTimerQuery") << "ARBTimerQuery" << "ARBTimerQuery";
    QTest::newRow("EXTTimerQuery") << "EXTTimerQuery" << "EXTTimerQuery";
}

void TestQuickWidgetItems::measured()
{
    QFETCH(QString, timerType);
    QFETCH(QString, inForce);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("scene.qml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(
                       "import QtQuick 2.15\n"
                       "import Talvor.PerformanceMetrics 1.0\n"
                       "Rectangle {\n"
                       "    width: 240; height: 160; color: '#203040'\n"
                       "    property int frames: 0\n"
                       "    property real lastRenderTime: -1\n"
                       "    property int cpuSamples: 0\n"
                       "    property alias times: times\n"
                       "    readonly property int inForce: RenderingTimes.%2\n"
                       "    Rectangle { width: 40; height: 40; color: 'white'\n"
                       "        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite } }\n"
                       "    RenderingTimes { id: times; timerType: RenderingTimes.%1\n"
                       "        onFrameRendered: { frames++; lastRenderTime = renderTime } }\n"
                       "    CpuUsage { id: cpu; samplingInterval: 50; period: 1000 }\n"
                       "    Connections { target: cpu.graphModel; function onCurrentValueChanged() { cpuSamples++ } }\n"
                       "}\n")
                       .arg(timerType, inForce)
                       .toUtf8());
    file.close();

    QQuickWidget widget;
    widget.engine()->addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    widget.setSource(QUrl::fromLocalFile(file.fileName()));
    QVERIFY2(widget.status() == QQuickWidget::Ready, qPrintable(QString::number(widget.errors().size())));
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    QObject *root = widget.rootObject();
    QTRY_VERIFY_WITH_TIMEOUT(root->property("frames").toInt() >= 20, 20000);
    // Every frame measured, none failed.
    QVERIFY2(root->property("lastRenderTime").toDouble() > 0, qPrintable(root->property("lastRenderTime").toString()));
    auto *times = root->property("times").value<QObject *>();
    QCOMPARE(times->property("activeTimerType").toInt(), root->property("inForce").toInt());
    // The graph gets the frames (each at least 1 ms high, rounded up), and the CPU usage its
    // samples while the widget renders.
    auto *model = times->property("graphModel").value<QObject *>();
    QTRY_VERIFY(model->property("currentValue").toInt() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(root->property("cpuSamples").toInt() >= 2, 10000);
}

QTEST_MAIN(TestQuickWidgetItems)
#include "tst_quickwidgetitems.moc"
