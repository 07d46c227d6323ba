/*
 * Feeds random extreme values to graph models, the measuring items and texture items, and checks
 * after each step that their signals and state still fit together. Generators at the top turn one
 * seeded random stream into sample counts, widths, times, ticks and images. The check functions
 * clear the spies, run one operation and return a text that is empty when all is well. The main
 * loop picks an operation at random, stores such a text, tests the invariants of the three graph
 * models and only then fails. Two windows go on rendering meanwhile, and they are torn down last,
 * after the items have left them.
 */
#include "cpuusage.h"
#include "cpuusage_p.h"
#include "graphmodel.h"
#include "texturefromimage.h"
#include "renderingtimes.h"

#include "hostileseed.h"
#include "fakesystem.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <climits>
#include <functional>
#include <memory>
#include <random>

namespace {

using Rng = std::mt19937_64;

// Counts up to this must always give an image; above it the allocation may fail.
constexpr int largestCheckedCount = 1 << 20;

// Runs of one seed stop after this many steps or this long, whichever comes first.
constexpr int maxSteps = 3000;
// The clock is read only between steps, so the step that crosses this limit still runs to its end.
constexpr int maxMilliseconds = 2500;

// A number in [0, n); n must not be 0. The plain remainder gives the same result for a seed with
// every standard library, which std::uniform_int_distribution does not promise.
quint64 below(Rng &rng, quint64 n)
{
    return rng() % n;
}

// Takes the array by reference so that N is its real length; a list can grow without any count to
// adjust.
template<typename T, size_t N>
T pick(Rng &rng, const T (&values)[N])
{
    return values[below(rng, N)];
}

// One call in three gives a boundary value, one any int at all, and one a small number of either
// sign.
int hostileInt(Rng &rng)
{
    static const int special[] = {0, 1, -1, 2, INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1,
                                  100, 500, 1000, 5000, 1 << 30, -(1 << 30)};
    switch (below(rng, 3)) {
    case 0:
        return pick(rng, special);
    case 1:
        return int(quint32(rng()));
    default:
        // below() gives 0 to 2000, so this is -1000 to 1000, both ends included.
        return int(below(rng, 2001)) - 1000;
    }
}

// Sample counts: mostly small ones, else the hostile ones, among them counts no image can
// have and, now and then, a large one that still allocates.
int hostileCount(Rng &rng)
{
    // At 4 bytes a pixel, INT_MAX / 4 + 1 = 536870912 samples need a line of 2147483648 bytes, one
    // more than an int can hold. 1 << 28 samples would need 1 GiB.
    static const int special[] = {0, -1, -100, INT_MIN, INT_MAX, INT_MAX / 4 + 1, 1 << 28,
                                  1, 2, largestCheckedCount};
    // Two calls in three give 1 to 500 samples, so that most rings are small enough for ordinary
    // appends to go round them.
    return below(rng, 3) == 0 ? pick(rng, special) : int(below(rng, 500)) + 1;
}

// Half of the widths come from hostileInt(), a quarter from the list and a quarter from around the
// current sample count.
int hostileWidth(Rng &rng, int samples)
{
    static const int special[] = {0, -1, 1, INT_MIN, INT_MAX, INT_MAX - 1};
    switch (below(rng, 4)) {
    case 0:
        return pick(rng, special);
    case 1: // around the ring's own width, where the run starts to wrap
        // Gives samples - 1, samples or samples + 1. The sum is made in 64 bits and clamped,
        // because samples may itself be INT_MIN or INT_MAX: INT_MAX + 1 becomes INT_MAX again.
        return int(qBound<qint64>(INT_MIN, qint64(samples) + qint64(below(rng, 3)) - 1, INT_MAX));
    default:
        return hostileInt(rng);
    }
}

qint64 hostileTime(Rng &rng)
{
    // Besides the 64-bit limits, these sit on both sides of a whole millisecond and of the int
    // range in milliseconds. INT_MAX * 1000000 + 1 ns rounds up to INT_MAX + 1 ms and must
    // saturate, while INT_MIN * 1000000 - 1 ns truncates to exactly INT_MIN ms.
    static const qint64 special[] = {0, -1, 1, LLONG_MIN, LLONG_MAX, LLONG_MIN + 1, LLONG_MAX - 1,
                                     999999, 1000000, 1000001, 16600000,
                                     qint64(INT_MAX) * 1000000, qint64(INT_MAX) * 1000000 + 1,
                                     qint64(INT_MIN) * 1000000, qint64(INT_MIN) * 1000000 - 1};
    // Any nonzero draw takes the list, so two calls in three give a boundary value and one gives
    // 64 random bits.
    return below(rng, 3) ? pick(rng, special) : qint64(rng());
}

// A render time in whole milliseconds, rounded up and saturated at the int range.
int expectedMilliseconds(qint64 ns)
{
    qint64 ms = ns / 1000000; // truncates toward zero, which rounds negative times up
    // The remainder has the sign of ns, so only positive times are raised: 1000001 ns has quotient
    // 1 and remainder 1 and gives 2 ms, while -1 ns has quotient 0 and remainder -1 and stays 0
    // ms.
    if (ns % 1000000 > 0)
        ++ms;
    return int(qBound<qint64>(INT_MIN, ms, INT_MAX));
}

// The previous reading is needed for the ordinary case, which moves on from it; the two other
// cases ignore it and may jump backwards.
clock_t hostileTicks(Rng &rng, clock_t previous)
{
    static const clock_t special[] = {0, 1, -1, LONG_MAX, LONG_MIN, LONG_MAX - 1, LONG_MIN + 1};
    switch (below(rng, 3)) {
    case 0:
        return pick(rng, special);
    case 1:
        return clock_t(rng());
    default: // an ordinary step forwards, so that real samples happen too
        // Adds 0 to 99 ticks, so the reading may also stand still. The sum is unsigned because
        // previous may be LONG_MAX, where a signed addition would overflow.
        return clock_t(quint64(previous) + below(rng, 100));
    }
}

// The four signals of a graph model, counted from the last clear().
struct ModelSpy
{
    explicit ModelSpy(TVXGraphModel *model)
        : model(model)
        , image(model, &TVXGraphModel::imageChanged)
        , shift(model, &TVXGraphModel::shiftChanged)
        , samples(model, &TVXGraphModel::samplesChanged)
        , current(model, &TVXGraphModel::currentValueChanged)
    {
    }

    void clear()
    {
        image.clear();
        shift.clear();
        samples.clear();
        current.clear();
    }
    QString counts() const
    {
        return QStringLiteral("image %1, shift %2, samples %3, currentValue %4")
                .arg(image.count()).arg(shift.count()).arg(samples.count()).arg(current.count());
    }
    // The order is image, shift, samples, currentValue, as in counts(). Callers may pass a bool
    // for "once or not at all".
    bool countsAre(int i, int sh, int sa, int c) const
    {
        return image.count() == i && shift.count() == sh && samples.count() == sa && current.count() == c;
    }

    // Not owned. When the item that owns the model is replaced, the spy has to be replaced with
    // it.
    TVXGraphModel *model;
    QSignalSpy image;
    QSignalSpy shift;
    QSignalSpy samples;
    QSignalSpy current;
};

// What must hold for a model at any time.
QString modelInvariants(const TVXGraphModel *model)
{
    // Returns an empty text when all holds, else the first rule that is broken. The getters are
    // read once, so that the rules and the messages speak of the same values.
    const int samples = model->samples();
    const int shift = model->shift();
    const QImage image = model->image();
    if (samples > 0 && (shift < 0 || shift >= samples))
        return QStringLiteral("shift %1 outside [0, %2)").arg(shift).arg(samples);
    if (samples <= 0 && shift != 0)
        return QStringLiteral("shift %1 with %2 samples").arg(shift).arg(samples);
    if (samples <= 0 && !image.isNull())
        return QStringLiteral("an image for %1 samples").arg(samples);
    // Between largestCheckedCount and INT_MAX both a null image and a real one are accepted, since
    // the outcome depends on the memory at hand.
    if (samples > 0 && samples <= largestCheckedCount && image.isNull())
        return QStringLiteral("no image for %1 samples").arg(samples);
    // checkAppend() reads raw bytes at 4 per pixel, which is right only for this 32-bit format.
    if (!image.isNull() && (image.width() != samples || image.height() != 1 || image.format() != QImage::Format_RGB32))
        return QStringLiteral("image %1x%2, format %3, for %4 samples")
                .arg(image.width()).arg(image.height()).arg(image.format()).arg(samples);
    return {};
}

// One append, as the measuring items make them: three signals, the value kept, the shift
// advanced by the width (at least 1) around the ring, and the newest pixel written.
QString checkAppend(ModelSpy &spy, const std::function<void()> &append, int width, int value)
{
    TVXGraphModel *model = spy.model;
    const int samples = model->samples();
    const int oldShift = model->shift();
    // Cleared right before the call, so that signals from earlier steps or from frames in between
    // do not count.
    spy.clear();
    append();
    // The three signals are due even if nothing visible changes: a width of 5 in a ring of 5
    // brings the shift back to where it was, and shiftChanged still comes once.
    if (!spy.countsAre(1, 1, 0, 1))
        return QStringLiteral("one append emitted %1").arg(spy.counts());
    if (model->currentValue() != value)
        return QStringLiteral("currentValue %1, appended %2").arg(model->currentValue()).arg(value);
    // With 5 samples and shift 3, a width of 4 gives (3 + 4) % 5 = 2, and a width of -1 counts as
    // 1 and gives 4. The 64-bit sum holds even for a width of INT_MAX. Without samples the shift
    // stays 0, which also avoids a division by zero.
    const qint64 expectedShift = samples > 0 ? (qint64(oldShift) + qMax(width, 1)) % samples : 0;
    if (model->shift() != expectedShift)
        return QStringLiteral("shift %1 after width %2 from %3 of %4; expected %5")
                .arg(model->shift()).arg(width).arg(oldShift).arg(samples).arg(expectedShift);
    const QImage image = model->image();
    if (!image.isNull()) {
        // The newest pixel lies just before the shift. For shift 0 of 5 that is (0 - 1 + 5) % 5 =
        // 4, the last one; adding samples keeps the remainder from being negative.
        const int newest = int((qint64(model->shift()) - 1 + samples) % samples);
        const uchar *pixel = image.constScanLine(0) + 4 * newest;
        for (int i = 0; i < 4; ++i) {
            // All four bytes of the pixel carry the low byte of the value, so 300 is stored as 44
            // and -1 as 255.
            if (pixel[i] != uchar(value))
                return QStringLiteral("byte %1 of pixel %2 is %3 after appending %4")
                        .arg(i).arg(newest).arg(pixel[i]).arg(value);
        }
    }
    return modelInvariants(model);
}

// A new sample count: a change emits samplesChanged and imageChanged once each, and
// shiftChanged once when the shift no longer fits; the same count emits nothing.
QString checkSetSamples(ModelSpy &spy, const std::function<void()> &set, int samples, QSignalSpy *itemSpy = nullptr)
{
    // itemSpy is for an item that announces the sample count itself, besides its model; it must
    // then signal as often as the model does.
    TVXGraphModel *model = spy.model;
    const int oldSamples = model->samples();
    const int oldShift = model->shift();
    spy.clear();
    if (itemSpy)
        itemSpy->clear();
    set();
    if (model->samples() != samples)
        return QStringLiteral("samples %1 after setting %2").arg(model->samples()).arg(samples);
    const bool changed = samples != oldSamples;
    // A shift of 40 is reset by 40 samples but kept by 41. The lower limit of 1 matters for counts
    // of 0 and below: a shift of 0 is already right there, and a plain 0 >= -1 would expect a
    // signal that is not due.
    const bool shiftReset = changed && oldShift >= qMax(samples, 1);
    if (!spy.countsAre(changed, shiftReset, changed, 0))
        return QStringLiteral("samples %1 -> %2 (shift %3) emitted %4").arg(oldSamples).arg(samples).arg(oldShift).arg(spy.counts());
    if (model->shift() != (shiftReset ? 0 : oldShift))
        return QStringLiteral("shift %1 -> %2 for samples %3").arg(oldShift).arg(model->shift()).arg(samples);
    if (itemSpy && itemSpy->count() != int(changed))
        return QStringLiteral("the item announced %1 sample count changes for %2").arg(itemSpy->count()).arg(int(changed));
    if (changed) {
        const QImage image = model->image();
        // The mask drops the top byte, which in this format is no colour. Looking at the first and
        // last pixel keeps the check cheap for very wide images.
        if (!image.isNull() && (image.pixel(0, 0) & 0xffffff || image.pixel(image.width() - 1, 0) & 0xffffff))
            return QStringLiteral("a new image of %1 samples is not empty").arg(samples);
    }
    return modelInvariants(model);
}

// A write through a setter: `accepted` says whether the value is valid and new; then the
// property takes it and notifies once, else it keeps its old value and nothing is emitted.
template<typename Object>
QString checkWrite(Object *object, int (Object::*read)() const, void (Object::*write)(int), void (Object::*notify)(),
                   int value, bool accepted, const char *name)
{
    const int old = (object->*read)();
    // A new spy for each call, so its count covers this one write only.
    QSignalSpy spy(object, notify);
    (object->*write)(value);
    const int now = (object->*read)();
    if (accepted && (now != value || spy.count() != 1))
        return QStringLiteral("%1 %2 -> %3 was accepted as %4 with %5 signals").arg(QLatin1String(name)).arg(old).arg(value).arg(now).arg(spy.count());
    if (!accepted && (now != old || spy.count() != 0))
        return QStringLiteral("%1 %2 -> %3 was refused but became %4 with %5 signals").arg(QLatin1String(name)).arg(old).arg(value).arg(now).arg(spy.count());
    return {};
}

// Images of many shapes and depths for setImage(): null, very wide, very tall, indexed, one bit
// deep and others. The item and the model supply the cases that depend on the present state.
QImage hostileImage(Rng &rng, const TVXTextureFromImage *item, const TVXGraphModel *model)
{
    switch (below(rng, 8)) {
    case 0:
        return QImage();
    case 1: // the graph as it is now, null or very wide included
        return model->image();
    case 2: {
        QImage image(1 + int(below(rng, 64)), 1, QImage::Format_RGB32);
        image.fill(uint(rng()));
        return image;
    }
    case 3: { // wider than most GPUs' textures can be
        QImage image(20000, 1, QImage::Format_RGB32);
        image.fill(0x123456);
        return image;
    }
    case 4: {
        // In an indexed image fill() takes an index into the colour table, so every pixel refers
        // to colour 1, 0xffff8000.
        QImage image(3, 5000, QImage::Format_Indexed8);
        image.setColorCount(2);
        image.setColor(0, 0xff000000);
        image.setColor(1, 0xffff8000);
        image.fill(1);
        return image;
    }
    case 5: {
        // Seven pixels at one bit each leave a line that ends inside a byte.
        QImage image(7, 3, QImage::Format_Mono);
        image.fill(1);
        return image;
    }
    case 6: // equal in content, another object
        // QImage compares by content, so setting this copy on the same item is no change and must
        // emit nothing.
        return item->image().copy();
    default: {
        static const QImage::Format formats[] = {QImage::Format_ARGB32_Premultiplied, QImage::Format_Grayscale8,
                                                 QImage::Format_RGBA64, QImage::Format_RGB16};
        QImage image(1 + int(below(rng, 8)), 1 + int(below(rng, 8)), pick(rng, formats));
        image.fill(QColor::fromRgba(uint(rng())));
        return image;
    }
    }
}

// A window that renders frame after frame, as an animated scene does.
std::unique_ptr<QQuickWindow> renderingWindow(int x)
{
    auto window = std::make_unique<QQuickWindow>();
    window->setGeometry(x, 0, 120, 90);
    // Each swapped frame asks for the next. The queued connection runs update() from the window's
    // own event loop, even if the frame was swapped on a render thread, so the frames go on only
    // while events are processed.
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), &QQuickWindow::update, Qt::QueuedConnection);
    window->show();
    // A null result means the window was not exposed in time; the caller has to check for it
    // before using the window.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs the two slots by the _data suffix and runs randomised() once for each row.
    void randomised_data();
    void randomised();
};

void tst_Hostile::randomised_data()
{
    // The type has to be the one that QFETCH names in randomised(), or fetching the seed aborts
    // the test.
    QTest::addColumn<quint64>("seed");
    QTest::newRow("fixed seed") << tvxFixedSeed;
    QTest::newRow("seed of this run") << tvxRunSeed();
}

// Random writes of hostile values to a graph model and to every item, hostile frames and
// CPU times, and items moved between two rendering windows and out of them; after every
// step each model and property still holds what it must.
void tst_Hostile::randomised()
{
    QFETCH(quint64, seed);
    Rng rng(seed);
    // Declared ahead of the windows and items, so it is still there when the last of them is
    // destroyed.
    FakeSystemScope wild(4);

    auto windowA = renderingWindow(0);
    auto windowB = renderingWindow(140);
    QVERIFY(windowA && windowB);
    // The null entry stands for "in no window". The other two belong to their windows and are
    // valid only until these are reset at the end.
    QQuickItem *const places[] = {windowA->contentItem(), windowB->contentItem(), nullptr};

    TVXGraphModel model(nullptr);
    auto times = std::make_unique<TVXRenderingTimes>();
    auto cpu = std::make_unique<TVXCpuUsage>();
    auto texture = std::make_unique<TVXTextureFromImage>(); // drawn by a shader in window A
    auto wanderingTexture = std::make_unique<TVXTextureFromImage>();
    // A parent item is only the visual parent and does not take ownership; the unique_ptrs keep
    // it.
    times->setParentItem(windowA->contentItem());
    cpu->setParentItem(windowA->contentItem());
    texture->setParentItem(windowA->contentItem());
    texture->setSize(QSizeF(64, 8));

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.15\nShaderEffect { width: 64; height: 8; property variant source }", QUrl());
    std::unique_ptr<QQuickItem> effect(qobject_cast<QQuickItem *>(component.create()));
    // A failed create() or a root that is no QQuickItem leaves effect null, and the component's
    // error text then says why.
    QVERIFY2(effect, qPrintable(component.errorString()));
    effect->setProperty("source", QVariant::fromValue<QObject *>(texture.get()));
    effect->setParentItem(windowA->contentItem());

    ModelSpy modelSpy(&model);
    // Held by pointer like its neighbour for the CPU item, which a later step must destroy and
    // build anew with its item.
    auto timesSpy = std::make_unique<ModelSpy>(times->graphModel());
    auto cpuSpy = std::make_unique<ModelSpy>(cpu->graphModel());
    QSignalSpy timesSamplesSpy(times.get(), &TVXRenderingTimes::samplesChanged);
    QSignalSpy timerTypeSpy(times.get(), &TVXRenderingTimes::timerTypeChanged);
    QSignalSpy textureImageSpy(texture.get(), &TVXTextureFromImage::imageChanged);

    QStringList recent; // the last steps, for the failure message
    QElapsedTimer clock;
    clock.start();
    int step = 0;
    for (; step < maxSteps && !clock.hasExpired(maxMilliseconds); ++step) {
        // Stays empty while all is well. The branches only fill it in, and the verdict falls at
        // the end of the step, when the list of recent steps includes this one.
        QString problem;
        QString what;
        // Draws 0 to 14: the numbered cases cover 0 to 13 and the default is 14 alone. A new case
        // needs a higher bound here, or it takes over the share of the default.
        switch (below(rng, 15)) {
        case 0: {
            const int samples = hostileCount(rng);
            what = QStringLiteral("model.setSamples(%1)").arg(samples);
            problem = checkSetSamples(modelSpy, [&] { model.setSamples(samples); }, samples);
            break;
        }
        case 1: {
            const int width = hostileWidth(rng, model.samples());
            const int value = hostileInt(rng);
            what = QStringLiteral("model.appendValue(%1, %2)").arg(width).arg(value);
            problem = checkAppend(modelSpy, [&] { model.appendValue(width, value); }, width, value);
            break;
        }
        case 2: {
            const int period = hostileInt(rng);
            what = QStringLiteral("times.setPeriod(%1)").arg(period);
            // The last condition compares with the old period, because the arguments are evaluated
            // before checkWrite() calls the setter.
            problem = checkWrite(times.get(), &TVXRenderingTimes::period, &TVXRenderingTimes::setPeriod,
                                 &TVXRenderingTimes::periodChanged, period, period > 0 && period != times->period(), "period");
            break;
        }
        case 3: {
            const int samples = hostileCount(rng);
            what = QStringLiteral("times.setSamples(%1)").arg(samples);
            problem = checkSetSamples(*timesSpy, [&] { times->setSamples(samples); }, samples, &timesSamplesSpy);
            break;
        }
        case 4: {
            static const RenderTimer::TimerType types[] = {RenderTimer::Automatic, RenderTimer::Trivial,
                                                           RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery};
            const RenderTimer::TimerType type = pick(rng, types);
            what = QStringLiteral("times.setTimerType(%1)").arg(type);
            // Must be worked out before the setter runs, since afterwards the two are equal.
            const bool changed = type != times->timerType();
            timerTypeSpy.clear();
            times->setTimerType(type);
            if (times->timerType() != type || timerTypeSpy.count() != int(changed))
                problem = QStringLiteral("timerType %1 with %2 signals").arg(times->timerType()).arg(timerTypeSpy.count());
            break;
        }
        case 5: {
            // A frame as the render thread announces it; every second one appends the pair.
            const qint64 ns = hostileTime(rng);
            what = QStringLiteral("times.frameRendered(%1)").arg(ns);
            timesSpy->clear();
            Q_EMIT times->frameRendered(ns);
            // Two currentValue signals mean that this frame completed a pair. Its own time is
            // appended last, so that is the value the model must now hold.
            if (timesSpy->current.count() == 2 && times->graphModel()->currentValue() != expectedMilliseconds(ns))
                problem = QStringLiteral("a frame of %1 ns was graphed as %2 ms").arg(ns).arg(times->graphModel()->currentValue());
            else if (!timesSpy->countsAre(0, 0, 0, 0) && !timesSpy->countsAre(2, 2, 0, 2))
                problem = QStringLiteral("one frame emitted %1").arg(timesSpy->counts());
            break;
        }
        case 6: {
            const qint64 ns = hostileTime(rng);
            what = QStringLiteral("times.appendRenderTime(%1)").arg(ns);
            const int value = expectedMilliseconds(ns);
            // The width follows from the item's own arithmetic; the shift check needs the one it made.
            const int oldShift = times->graphModel()->shift();
            timesSpy->clear();
            times->appendRenderTime(ns);
            if (!timesSpy->countsAre(1, 1, 0, 1) || times->graphModel()->currentValue() != value)
                problem = QStringLiteral("appending %1 ns gave %2 ms, emitting %3 (shift was %4)")
                        .arg(ns).arg(times->graphModel()->currentValue()).arg(timesSpy->counts()).arg(oldShift);
            break;
        }
        case 7: {
            const int period = hostileInt(rng);
            what = QStringLiteral("cpu.setPeriod(%1)").arg(period);
            const bool accepted = period != cpu->period() && period > 0;
            cpuSpy->clear();
            problem = checkWrite(cpu.get(), &TVXCpuUsage::period, &TVXCpuUsage::setPeriod, &TVXCpuUsage::periodChanged,
                                 period, accepted, "period");
            if (problem.isEmpty() && !accepted && cpuSpy->samples.count())
                problem = QStringLiteral("a refused period resized the graph");
            // The division drops the remainder: a period of 1000 at an interval of 300 gives 3
            // samples, and 100 at 500 gives 0, raised to 1. This must hold even if another step
            // had set the graph's count by hand.
            if (problem.isEmpty() && accepted && cpu->graphModel()->samples() != qMax(1, cpu->period() / cpu->samplingInterval()))
                problem = QStringLiteral("%1 samples for period %2").arg(cpu->graphModel()->samples()).arg(period);
            break;
        }
        case 8: {
            const int interval = hostileInt(rng);
            what = QStringLiteral("cpu.setSamplingInterval(%1)").arg(interval);
            const bool accepted = interval != cpu->samplingInterval() && interval > 0;
            cpuSpy->clear();
            problem = checkWrite(cpu.get(), &TVXCpuUsage::samplingInterval, &TVXCpuUsage::setSamplingInterval,
                                 &TVXCpuUsage::samplingIntervalChanged, interval, accepted, "samplingInterval");
            if (problem.isEmpty() && !accepted && cpuSpy->samples.count())
                problem = QStringLiteral("a refused interval resized the graph");
            // Dividing by interval is fine here, because an accepted value is above 0 and
            // checkWrite() has just seen the property take it.
            if (problem.isEmpty() && accepted && cpu->graphModel()->samples() != qMax(1, cpu->period() / interval))
                problem = QStringLiteral("%1 samples for interval %2").arg(cpu->graphModel()->samples()).arg(interval);
            break;
        }
        case 9: {
            const int samples = hostileCount(rng);
            what = QStringLiteral("cpu.graphModel.setSamples(%1)").arg(samples);
            // Goes past the item, so the graph's count may differ from period / samplingInterval
            // until the next accepted write to either of them.
            problem = checkSetSamples(*cpuSpy, [&] { cpu->graphModel()->setSamples(samples); }, samples);
            break;
        }
        case 10: {
            FakeSystem::fail = below(rng, 8) == 0;
            // Each reading starts from its own previous value, so the three drift apart and may
            // each jump or stand still.
            FakeSystem::clock = hostileTicks(rng, FakeSystem::clock);
            FakeSystem::utime = hostileTicks(rng, FakeSystem::utime);
            FakeSystem::stime = hostileTicks(rng, FakeSystem::stime);
            what = QStringLiteral("cpu sample at clock %1, utime %2, stime %3%4")
                    .arg(FakeSystem::clock).arg(FakeSystem::utime).arg(FakeSystem::stime)
                    .arg(FakeSystem::fail ? QStringLiteral(", times() failing") : QString());
            cpuSpy->clear();
            // The slot is called by name through the meta-object. The direct call has finished
            // when it returns, so the signals can be counted at once.
            QVERIFY(QMetaObject::invokeMethod(cpu.get(), "appendCpuTime", Qt::DirectConnection));
            // A sample may be dropped without a trace or appended in full, but it must not emit
            // only a part of the signals.
            if (!cpuSpy->countsAre(0, 0, 0, 0) && !cpuSpy->countsAre(1, 1, 0, 1))
                problem = QStringLiteral("one sample emitted %1").arg(cpuSpy->counts());
            break;
        }
        case 11: {
            static const long processors[] = {0, -1, 1, 3, 4096, LONG_MAX, LONG_MIN};
            FakeSystem::processors = pick(rng, processors);
            what = QStringLiteral("new CpuUsage with %1 processors").arg(FakeSystem::processors);
            // Kept because another step may have moved the item to window B or out of both
            // windows; the new item takes the same place.
            QQuickItem *place = cpu->parentItem();
            // The spy points at the old item's model, so it goes first. The assignment below then
            // builds the new item before it destroys the old one.
            cpuSpy.reset();
            cpu = std::make_unique<TVXCpuUsage>();
            cpu->setParentItem(place);
            cpuSpy = std::make_unique<ModelSpy>(cpu->graphModel());
            break;
        }
        case 12: {
            const QImage image = hostileImage(rng, texture.get(), times->graphModel());
            what = QStringLiteral("texture.setImage(%1x%2, format %3)").arg(image.width()).arg(image.height()).arg(image.format());
            // Compared before the call and by content, so an equal copy or a second null image
            // counts as unchanged.
            const bool changed = image != texture->image();
            textureImageSpy.clear();
            texture->setImage(image);
            if (texture->image() != image || textureImageSpy.count() != int(changed))
                problem = QStringLiteral("the image %1 with %2 signals").arg(changed ? "changed" : "stayed").arg(textureImageSpy.count());
            break;
        }
        case 13: {
            // The texture that the shader draws is left out and stays in window A; only the second
            // texture item wanders.
            QQuickItem *const items[] = {times.get(), cpu.get(), wanderingTexture.get()};
            QQuickItem *item = pick(rng, items);
            QQuickItem *place = pick(rng, places);
            what = QStringLiteral("%1 into %2").arg(QLatin1String(item->metaObject()->className()),
                                                     place == places[0] ? "window A" : place ? "window B" : "no window");
            item->setParentItem(place);
            // It gets a new image in the same step as the move, before any frame can be
            // synchronised in the new place.
            if (item == wanderingTexture.get())
                wanderingTexture->setImage(hostileImage(rng, wanderingTexture.get(), times->graphModel()));
            break;
        }
        default: {
            const int ms = int(below(rng, 8));
            what = QStringLiteral("frames for %1 ms").arg(ms);
            // Processes events for 0 to 7 ms, which lets queued updates, timers and frames run
            // between the direct calls of the other steps.
            QTest::qWait(ms);
            break;
        }
        }
        // All three models are checked whatever the step did, and the pointers are fetched anew
        // because the CPU item may just have been replaced. The first problem found is kept.
        for (const TVXGraphModel *m : {&model, times->graphModel(), cpu->graphModel()}) {
            if (problem.isEmpty())
                problem = modelInvariants(m);
        }
        if (problem.isEmpty() && times->period() <= 0)
            problem = QStringLiteral("period %1").arg(times->period());
        if (problem.isEmpty() && (cpu->samplingInterval() <= 0 || cpu->period() <= 0))
            problem = QStringLiteral("period %1, samplingInterval %2").arg(cpu->period()).arg(cpu->samplingInterval());

        recent.append(what);
        if (recent.size() > 8)
            recent.removeFirst();
        // The problem and the steps go in through one arg() call, so a percent sign with a digit
        // in one text is not taken for a placeholder of the other.
        QVERIFY2(problem.isEmpty(),
                 qPrintable(QStringLiteral("seed %1 (TVX_SEED=%1 repeats it), step %2: %3\n   last steps: %4")
                                    .arg(seed).arg(step).arg(problem, recent.join(QStringLiteral("; ")))));
    }
    // Let queued frames land while everything is still alive, then take the items out of
    // the windows before these go.
    QTest::qWait(20);
    // The effect uses the texture item as its source, so it goes before that item is touched.
    effect.reset();
    for (QQuickItem *item : {static_cast<QQuickItem *>(times.get()), static_cast<QQuickItem *>(cpu.get()),
                             static_cast<QQuickItem *>(texture.get()), static_cast<QQuickItem *>(wanderingTexture.get())})
        item->setParentItem(nullptr);
    windowA.reset();
    windowB.reset();
    // Fewer steps than maxSteps mean that the time limit ended the run.
    qInfo("seed %llu: %d steps", seed, step);
}

// Windows need a GUI application object, which this macro creates before it runs the tests.
QTEST_MAIN(tst_Hostile)

#include "tst_hostile.moc"
