/*
 * Drives a TVXGraphModel without a window and checks the ring it keeps in a one-line RGB32 image.
 * Each append writes a run of pixels at the current shift, with the value's low byte in all four
 * bytes of a pixel, then moves the shift on by the run's width modulo the sample count. Most tests
 * bring a model to a known count and shift with modelAt(), act on it, then compare its getters,
 * its signals and, through verifyPixels(), its pixels. Signal spies are attached after that setup,
 * so they count only the step under test.
 */
#include "graphmodel.h"

#include <QtTest/QtTest>

#include <climits>
#include <memory>

namespace {

// Bytes of pixel i of the graph's one scan line.
QByteArray pixelBytes(const QImage &image, int i)
{
    // An RGB32 pixel takes 4 bytes, so pixel i starts at byte 4 * i. The bytes are read raw
    // because QImage::pixel() reports RGB32 as opaque and would hide what the fourth byte holds.
    return QByteArray(reinterpret_cast<const char *>(image.constScanLine(0)) + 4 * i, 4);
}

// Brings a new model to the given sample count and shift.
std::unique_ptr<TVXGraphModel> modelAt(int samples, int shift)
{
    // The shift must be below the sample count, or the last setSamples() would bring it back to 0.
    auto model = std::make_unique<TVXGraphModel>(nullptr);
    model->setSamples(samples);
    // Shift 0 needs no append, and a width of 0 would count as 1 and leave the shift at 1.
    if (shift > 0)
        model->appendValue(shift, 0);
    // Setting the count it already has changes nothing, so a detour over another count is needed
    // to get rid of the pixels just written.
    model->setSamples(samples + 1); // an empty image again, shift kept
    model->setSamples(samples);
    return model;
}

// Checks that exactly the pixels in `filled` hold `byte` in all four bytes and all
// others have red, green and blue 0.
void verifyPixels(const QImage &image, const QSet<int> &filled, char byte)
{
    // A null image has width 0 and passes without a check. A failing QVERIFY2 returns from this
    // helper only; the test is marked as failed, but its caller goes on.
    for (int i = 0; i < image.width(); ++i) {
        const QByteArray bytes = pixelBytes(image, i);
        if (filled.contains(i)) {
            QVERIFY2(bytes == QByteArray(4, byte), qPrintable(QStringLiteral("pixel %1: %2").arg(i).arg(QString::fromLatin1(bytes.toHex()))));
        } else {
            // The fourth byte is masked out here, while filled pixels must match in all four. This
            // is how a run of value 0 is told from pixels that merely look black.
            QVERIFY2((image.pixel(i, 0) & 0xffffff) == 0, qPrintable(QStringLiteral("pixel %1 written").arg(i)));
        }
    }
}

// Both ends are included, so range(90, 99) has ten pixels.
QSet<int> range(int from, int to)
{
    QSet<int> set;
    for (int i = from; i <= to; ++i)
        set.insert(i);
    return set;
}

} // namespace

// Qt Test runs these slots by name: a slot ending in _data supplies the rows for the test it is
// named after, and the test runs once per row.
class tst_GraphModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void construction();
    void appendValue_data();
    void appendValue();
    void appendEmitsInOrder();
    void appendDetachesCopies();
    void setSamples();
    void setSamplesUnchanged();
    void loweredCountBringsShiftBack_data();
    void loweredCountBringsShiftBack();
    void nonPositiveCount_data();
    void nonPositiveCount();
    void hugeWidth();
};

void tst_GraphModel::construction()
{
    TVXGraphModel model(nullptr);
    QCOMPARE(model.samples(), 100);
    QCOMPARE(model.shift(), 0);
    QCOMPARE(model.currentValue(), 0);
    const QImage image = model.image();
    QCOMPARE(image.size(), QSize(100, 1));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // With no pixel expected to be filled, the byte argument is not used.
    verifyPixels(image, {}, 0);
    QCOMPARE(model.metaObject()->className(), "TVXGraphModel");
}

void tst_GraphModel::appendValue_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("value");
    QTest::addColumn<QSet<int>>("filled");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("newShift");

    QTest::newRow("width 0 counts as 1") << 100 << 0 << 0 << 7 << QSet<int>{0} << 0x07 << 1;
    QTest::newRow("negative width counts as 1") << 100 << 0 << -5 << 7 << QSet<int>{0} << 0x07 << 1;
    QTest::newRow("run ends at the right edge") << 100 << 90 << 10 << 50 << range(90, 99) << 0x32 << 0;
    // 95 + 10 is 105, so pixels 95 to 99 and then 0 to 4 are written and the shift becomes 5. The
    // value 300 is 0x12c, of which only 0x2c is stored.
    QTest::newRow("run wraps") << 100 << 95 << 10 << 300 << (range(95, 99) + range(0, 4)) << 0x2c << 5;
    // 30 + 250 is 280, so the shift becomes 80, although the run covers the ring more than twice.
    QTest::newRow("wider than the ring") << 100 << 30 << 250 << 9 << range(0, 99) << 0x09 << 80;
    QTest::newRow("exactly the ring") << 100 << 30 << 100 << 9 << range(0, 99) << 0x09 << 30;
    QTest::newRow("minus one") << 100 << 0 << 1 << -1 << QSet<int>{0} << 0xff << 1;
    QTest::newRow("256 is 0") << 100 << 10 << 3 << 256 << range(10, 12) << 0x00 << 13;
    // INT_MIN is 0x80000000 and INT_MAX 0x7fffffff, so their low bytes are 0x00 and 0xff.
    QTest::newRow("INT_MIN") << 100 << 10 << 1 << INT_MIN << QSet<int>{10} << 0x00 << 11;
    QTest::newRow("INT_MAX") << 100 << 10 << 1 << INT_MAX << QSet<int>{10} << 0xff << 11;
    QTest::newRow("one-pixel ring") << 1 << 0 << 5 << 3 << QSet<int>{0} << 0x03 << 0;
}

void tst_GraphModel::appendValue()
{
    QFETCH(int, samples);
    QFETCH(int, shift);
    QFETCH(int, width);
    QFETCH(int, value);
    QFETCH(QSet<int>, filled);
    QFETCH(int, byte);
    QFETCH(int, newShift);

    auto model = modelAt(samples, shift);
    // Confirms the starting point first, so that a wrong setup is not mistaken for a wrong append.
    QCOMPARE(model->shift(), shift);
    model->appendValue(width, value);
    QCOMPARE(model->shift(), newShift);
    QCOMPARE(model->currentValue(), value);
    QCOMPARE(model->image().width(), samples);
    verifyPixels(model->image(), filled, char(byte));
}

void tst_GraphModel::appendEmitsInOrder()
{
    TVXGraphModel model(nullptr);
    QStringList order;
    connect(&model, &TVXGraphModel::imageChanged, [&] { order << QStringLiteral("image"); });
    connect(&model, &TVXGraphModel::shiftChanged, [&] { order << QStringLiteral("shift"); });
    // Connected although no append should emit it: a stray signal would show up in the list.
    connect(&model, &TVXGraphModel::samplesChanged, [&] { order << QStringLiteral("samples"); });
    connect(&model, &TVXGraphModel::currentValueChanged, [&] { order << QStringLiteral("value"); });

    model.appendValue(100, 0); // nothing changes: pixels already 0, shift stays, value stays
    model.appendValue(1, 4);
    QCOMPARE(order, QStringList({"image", "shift", "value", "image", "shift", "value"}));
}

void tst_GraphModel::appendDetachesCopies()
{
    TVXGraphModel model(nullptr);
    model.appendValue(3, 5);
    const QImage before = model.image();
    // This run starts at shift 3 and covers all 100 pixels, so pixels 0 and 50 both change in the
    // model. The earlier copy must keep 5 and 0 there, which fails if the append writes into pixel
    // data the two images share.
    model.appendValue(100, 9);
    QCOMPARE(pixelBytes(before, 0), QByteArray(4, 5));
    QCOMPARE(before.pixel(50, 0) & 0xffffff, 0u);
    QCOMPARE(pixelBytes(model.image(), 50), QByteArray(4, 9));
}

void tst_GraphModel::setSamples()
{
    auto model = modelAt(100, 30);
    model->appendValue(100, 12); // fills everything, shift stays 30
    QSignalSpy samples(model.get(), &TVXGraphModel::samplesChanged);
    QStringList order;
    connect(model.get(), &TVXGraphModel::samplesChanged, [&] { order << QStringLiteral("samples"); });
    connect(model.get(), &TVXGraphModel::imageChanged, [&] { order << QStringLiteral("image"); });
    connect(model.get(), &TVXGraphModel::shiftChanged, [&] { order << QStringLiteral("shift"); });

    model->setSamples(200);
    // No "shift" entry is expected, because 30 still lies inside 200 pixels.
    QCOMPARE(order, QStringList({"samples", "image"}));
    QCOMPARE(model->samples(), 200);
    QCOMPARE(model->shift(), 30);
    QCOMPARE(model->currentValue(), 12);
    QCOMPARE(model->image().size(), QSize(200, 1));
    QCOMPARE(model->image().format(), QImage::Format_RGB32);
    verifyPixels(model->image(), {}, 0);

    // The run starts at the kept shift, 30, not at the left edge of the new image.
    model->appendValue(5, 0x41);
    verifyPixels(model->image(), range(30, 34), 0x41);
}

void tst_GraphModel::setSamplesUnchanged()
{
    TVXGraphModel model(nullptr);
    model.appendValue(2, 8);
    const QImage before = model.image();
    QSignalSpy samples(&model, &TVXGraphModel::samplesChanged);
    QSignalSpy image(&model, &TVXGraphModel::imageChanged);
    // 100 is the count a new model starts with.
    model.setSamples(100);
    QCOMPARE(samples.count(), 0);
    QCOMPARE(image.count(), 0);
    QCOMPARE(pixelBytes(model.image(), 1), QByteArray(4, 8));
}

void tst_GraphModel::loweredCountBringsShiftBack_data()
{
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("newSamples");
    QTest::addColumn<int>("expectedShift");
    QTest::addColumn<bool>("shiftSignal");

    // The shift goes to 0 and is not reduced modulo the new count, which would give 60 % 50 = 10.
    QTest::newRow("below the shift") << 60 << 50 << 0 << true;
    QTest::newRow("equal to the shift") << 50 << 50 << 0 << true;
    QTest::newRow("just above the shift") << 49 << 50 << 49 << false;
}

void tst_GraphModel::loweredCountBringsShiftBack()
{
    QFETCH(int, shift);
    QFETCH(int, newSamples);
    QFETCH(int, expectedShift);
    QFETCH(bool, shiftSignal);

    auto model = modelAt(100, shift);
    QSignalSpy shiftSpy(model.get(), &TVXGraphModel::shiftChanged);
    model->setSamples(newSamples);
    QCOMPARE(model->shift(), expectedShift);
    QCOMPARE(shiftSpy.count(), shiftSignal ? 1 : 0);

    // The next run starts inside the new image and no write leaves it.
    model->appendValue(3, 0x22);
    QCOMPARE(model->image().width(), newSamples);
    QSet<int> filled;
    // From shift 49 in a ring of 50, the three pixels are 49, 0 and 1.
    for (int i = 0; i < 3; ++i)
        filled.insert((expectedShift + i) % newSamples);
    verifyPixels(model->image(), filled, 0x22);
}

void tst_GraphModel::nonPositiveCount_data()
{
    QTest::addColumn<int>("samples");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -3;
    QTest::newRow("INT_MIN") << INT_MIN;
}

void tst_GraphModel::nonPositiveCount()
{
    QFETCH(int, samples);
    auto model = modelAt(100, 40);
    QSignalSpy shiftSpy(model.get(), &TVXGraphModel::shiftChanged);
    model->setSamples(samples);
    // The count is reported as given, not clamped to 0; only the image and the shift show that
    // there is no ring.
    QCOMPARE(model->samples(), samples);
    QVERIFY(model->image().isNull());
    QCOMPARE(model->image().width(), 0);
    QCOMPARE(model->shift(), 0);
    QCOMPARE(shiftSpy.count(), 1);

    QSignalSpy image(model.get(), &TVXGraphModel::imageChanged);
    QSignalSpy value(model.get(), &TVXGraphModel::currentValueChanged);
    // Without pixels an append still stores the value and emits its signals, while the shift stays
    // 0. That makes three shift signals: one from setSamples() and one from each append.
    model->appendValue(7, 33);
    model->appendValue(INT_MAX, -4);
    QCOMPARE(model->currentValue(), -4);
    QCOMPARE(model->shift(), 0);
    QCOMPARE(image.count(), 2);
    QCOMPARE(shiftSpy.count(), 3);
    QCOMPARE(value.count(), 2);

    // Raising the count again gives a fresh ring that starts at the left edge.
    model->setSamples(10);
    model->appendValue(2, 1);
    verifyPixels(model->image(), range(0, 1), 1);
    QCOMPARE(model->shift(), 2);
}

void tst_GraphModel::hugeWidth()
{
    auto model = modelAt(100, 99);
    // 99 + INT_MAX does not fit in an int. The expected shift is 2147483746 % 100 = 46.
    model->appendValue(INT_MAX, 6);
    // (99 + INT_MAX) % 100, computed without overflow.
    QCOMPARE(model->shift(), int((99LL + INT_MAX) % 100));
    verifyPixels(model->image(), range(0, 99), 6);

    // Shift 46 lies outside 7 pixels, so the loop starts from 0. The shifts that follow are 1, 1,
    // 0, 5 and 2; the last comes from 5 + (INT_MAX - 4), again more than an int holds.
    model->setSamples(7);
    for (int i = 0; i < 5; ++i) {
        model->appendValue(INT_MAX - i, i);
        QVERIFY(model->shift() >= 0 && model->shift() < 7);
    }
}

// A QCoreApplication is enough here, since QImage needs no GUI application.
QTEST_GUILESS_MAIN(tst_GraphModel)
#include "tst_graphmodel.moc"
