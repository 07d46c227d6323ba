#include "renderframes.h"

#include <QtCore/QFile>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// Toggles of one run: a short one by default, a minute's worth with TVX_LONG_RUN=1.
int toggleCount()
{
    return qEnvironmentVariableIntValue("TVX_LONG_RUN") == 1 ? 4000 : 600;
}

// The resident set of this process, from /proc.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The lowest value of `values` in [from, to).
qint64 lowest(const std::vector<qint64> &values, size_t from, size_t to)
{
    return *std::min_element(values.begin() + from, values.begin() + to);
}

} // namespace

class tst_OverlayToggle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toggledEveryFrame();
};

// The overlay switched on and off at every frame of a living window, as a user toggling it
// would, only faster: each time its measuring items are made, measure a frame, and go. Neither
// the window's context nor the process keeps what they made: no query objects are left beyond
// the overlay's own, and the resident set does not grow with the toggles.
void tst_OverlayToggle::toggledEveryFrame()
{
    const int toggles = toggleCount();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TVX_QML_IMPORT_DIR));
    QQmlComponent component(&engine);
    // Timestamp queries by name: on a software renderer the overlay's automatic choice is the
    // CPU clock, which makes no query objects.
    component.setData("import QtQuick 2.15\n"
                      "import Talvor.PerformanceMetrics 1.0\n"
                      "import Talvor.PerformanceOverlay 1.0\n"
                      "Item {\n"
                      "    width: 360; height: 140\n"
                      "    property alias active: overlay.active\n"
                      "    PerformanceOverlay { id: overlay; active: true; timerType: RenderingTimes.ARBTimerQuery }\n"
                      "}\n", QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(root, qPrintable(component.errorString()));
    QQuickWindow window;
    window.resize(360, 140);
    root->setParentItem(window.contentItem());

    // Query objects alive in the window's context, counted as a frame begins.
    std::atomic<bool> count{false};
    std::atomic<int> liveQueries{-1};
    QObject context;
    connect(&window, &QQuickWindow::beforeRendering, &context, [&] {
        if (!count.exchange(false))
            return;
        QOpenGLExtraFunctions *f = QOpenGLContext::currentContext()->extraFunctions();
        int live = 0;
        for (GLuint id = 1; id <= GLuint(4 * toggles + 64); ++id)
            live += f->glIsQuery(id) == GL_TRUE;
        liveQueries = live;
    }, Qt::DirectConnection);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Sampled after every second toggle, the overlay shown.
    std::vector<qint64> bytes;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < toggles; ++i) {
        root->setProperty("active", i % 2 == 0);
        QVERIFY(renderFrames(&window));
        if (i % 2 == 0)
            bytes.push_back(residentBytes());
    }
    root->setProperty("active", false);
    QVERIFY(renderFrames(&window));
    count = true;
    QVERIFY(renderFrames(&window));
    QVERIFY(renderFrames(&window));

    // The lowest resident set of the second quarter against that of the last, so that the
    // engine's collections, which come and go, do not count.
    const size_t quarter = bytes.size() / 4;
    const qint64 growth = lowest(bytes, 3 * quarter, bytes.size()) - lowest(bytes, quarter, 2 * quarter);
    const qint64 perToggle = growth / qint64(toggles / 2);
    qInfo("%d toggles in %lld ms; resident set %.1f MB at the end, %lld bytes more over the second half, "
          "%lld per toggle; %d query objects left", toggles, elapsed.elapsed(), bytes.back() / 1048576.0,
          growth, perToggle, liveQueries.load());
    QCOMPARE(liveQueries.load(), 0);
    // Measured with the query objects leaking: about 1 600 bytes per toggle. Judged over the
    // long run only: a short one shows the leak in the query objects left.
    if (qEnvironmentVariableIntValue("TVX_LONG_RUN") == 1)
        QVERIFY2(perToggle < 500, QByteArray::number(perToggle));
}

QTEST_MAIN(tst_OverlayToggle)
#include "tst_overlaytoggle.moc"
