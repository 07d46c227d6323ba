/*
 * Draws performance runs as a picture of three panels and saves it as PNG or SVG. The constructor
 * does the scaling: it reads the runs once, picks the budget and fixes each panel's pixel area and
 * value range. The paint methods then turn values into pixels through Panel::map() and change none
 * of that state, so a plot can be painted repeatedly and to different devices with the same
 * geometry. The runs are held as pointers and read again while painting. Both output formats go
 * through paint(), either by way of image() or straight into an SVG generator.
 */
#include "runplot.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace {

constexpr int histogramBins = 40;
constexpr double defaultBudgetMs = 1000.0 / 60.0;

// The smallest round number (1, 1.2, 1.5, 2, ... 8 times a power of ten) at or above `value`.
double niceCeiling(double value)
{
    // Zero, negative and NaN values have no usable logarithm; the negated test catches NaN as
    // well, which "value <= 0" would let through.
    if (!(value > 0))
        return 1;
    // The power of ten at or below the value leaves a factor from 1 up to 10 for the table. For 37
    // the power is 10, and 4 is the first step that reaches 3.7, so the result is 40.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        // The tolerance keeps a value that rounding left a hair above a step on that step. A
        // budget of 1000/60 ms times 1.5 thus gives an axis of 25, not 30.
        if (step * power >= value * (1 - 1e-12))
            return step * power;
    }
    return 10 * power;
}

// About five round tick values between `low` and `high`.
std::vector<double> ticks(double low, double high)
{
    // The range must not be empty, since its logarithm sets the step. For 0 to 25 the power is 1;
    // steps 1 and 2 would give too many intervals, while 5 gives five and is taken, with ticks at
    // 0, 5, ... 25.
    const double span = high - low;
    const double power = std::pow(10.0, std::floor(std::log10(span / 5)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (span / step <= 6)
            break;
    }
    std::vector<double> result;
    // Starts at the first multiple of the step inside the range, so an axis from 0.5 to 600.5 has
    // its first tick at 100. The small allowance at the end keeps a last tick that repeated adding
    // pushed just past `high`.
    for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
        result.push_back(t);
    return result;
}

QString tickLabel(double value)
{
    return QString::number(value, 'g', 6);
}

// Nearest-rank percentile, which returns a value that occurs in the data and does not interpolate.
// With 150 values the 99th percentile has rank ceil(148.5) = 149, hence index 148. The vector is
// taken by value because it gets sorted here.
double percentile(std::vector<double> values, double percent)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(percent / 100.0 * double(values.size())));
    // A percentage of 0 gives rank 0, which is raised to 1 so that the index does not wrap around.
    return values[std::max<size_t>(rank, 1) - 1];
}

} // namespace

// Scales linearly and flips y, since pixel rows grow downwards. On an area from 70 to 440 with
// values from 0 to 25, 12.5 lands at 440 - 185 = 255. Values outside the range map outside the
// area, so callers rely on clipping. Both ranges must have a width above zero.
QPointF RunPlot::Panel::map(double x, double y) const
{
    return QPointF(area.left() + (x - xMin) / (xMax - xMin) * area.width(),
                   area.bottom() - (y - yMin) / (yMax - yMin) * area.height());
}

RunPlot::RunPlot(const QVector<const RunRecord *> &runs, const QStringList &names)
    : m_runs(runs)
    , m_names(names)
    , m_budgetMs(defaultBudgetMs)
{
    // The first run with a finite budget sets the line for the whole plot; a second run with
    // another budget does not get a line of its own.
    for (const RunRecord *run : runs) {
        if (std::isfinite(run->budgetMs())) {
            m_budgetMs = run->budgetMs();
            break;
        }
    }

    // The time axis spans nearly every frame after the warm-up; the rare spike (the first
    // frames' compiling above all) runs off the top rather than flattening the rest.
    std::vector<double> times;
    double renderMax = 0;
    // Starting at 1 keeps the frame axis from having zero width when no run has a log.
    int frames = 1;
    double seconds = 0;
    double cpuMax = 0;
    for (const RunRecord *run : runs) {
        for (size_t i = 0; i < run->frames().size(); ++i) {
            const RunRecord::Frame &frame = run->frames()[i];
            // Counted before the warm-up is skipped, because the CPU panel's time axis includes
            // the warm-up.
            seconds = std::max(seconds, frame.elapsedMs / 1000);
            if (int(i) < run->warmupFrames())
                continue;
            if (std::isfinite(frame.renderMs)) {
                // Render times and intervals share one list because they share the timeline's ms
                // axis. The histogram shows render times alone, so their maximum is kept
                // separately.
                times.push_back(frame.renderMs);
                renderMax = std::max(renderMax, frame.renderMs);
            }
            if (std::isfinite(frame.intervalMs))
                times.push_back(frame.intervalMs);
        }
        frames = std::max(frames, int(run->frames().size()));
        for (const QPointF &sample : run->cpuSamples()) {
            seconds = std::max(seconds, sample.x() / 1000);
            cpuMax = std::max(cpuMax, sample.y());
        }
    }
    // At least one and a half budgets high, so that the budget line stays well inside the panel
    // even when frames are fast or there are none, in which case the percentile is 0.
    const double timeMax = niceCeiling(std::max(m_budgetMs * 1.5, percentile(times, 99) * 1.15));

    constexpr double left = 70;
    constexpr double right = 1180;
    m_timeline.area = QRectF(QPointF(left, 70), QPointF(right, 440));
    // Half a frame of margin on either side centres frame n on n, and a single frame still spans
    // 0.5 to 1.5.
    m_timeline.xMin = 0.5;
    m_timeline.xMax = frames + 0.5;
    m_timeline.yMax = timeMax;

    m_histogram.area = QRectF(QPointF(left, 510), QPointF(580, 800));
    // Every frame's bar in sight.
    m_histogram.xMax = niceCeiling(std::max(m_budgetMs * 1.25, renderMax * 1.02));
    // The bins can be counted only now, because binWidthMs() depends on the histogram's xMax set
    // above. The tallest bin of all runs then sets the height of the axis.
    double share = 0;
    for (const RunRecord *run : runs) {
        const std::vector<double> values = run->renderTimes();
        std::vector<int> counts(histogramBins, 0);
        // Clamping puts a value at the right edge into the last bin. With an axis of 25 ms a bin
        // is 0.625 ms wide, so 10 ms falls into bin 16. paintHistogram() must count the same way,
        // or its bars would not fit the height found here.
        for (const double value : values)
            ++counts[size_t(std::clamp(int(value / binWidthMs()), 0, histogramBins - 1))];
        // Shares are taken of the run's own frame count, so runs of different lengths can be
        // compared.
        for (const int count : counts)
            share = std::max(share, values.empty() ? 0.0 : 100.0 * count / double(values.size()));
    }
    m_histogram.yMax = niceCeiling(std::max(share * 1.1, 1.0));

    m_cpu.area = QRectF(QPointF(670, 510), QPointF(right, 800));
    m_cpu.xMax = niceCeiling(std::max(seconds, 0.1));
    // An idle run still gets an axis up to 5 %, and the axis stops at 100 %. A peak of 30 gives
    // 36, rounded up to 40; a peak of 90 would round up to 120 and is cut to 100.
    m_cpu.yMax = std::min(100.0, niceCeiling(std::max(cpuMax * 1.2, 5.0)));
}

double RunPlot::binWidthMs() const
{
    return m_histogram.xMax / histogramBins;
}

QColor RunPlot::renderTimeColor(int run)
{
    // Index 0 is blue and any other index red; intervalColor() uses paler shades of the same two
    // hues, so that a run's two lines read as a pair.
    return run == 0 ? QColor(0x1f, 0x5f, 0xb4) : QColor(0xd6, 0x27, 0x28);
}

QColor RunPlot::intervalColor(int run)
{
    return run == 0 ? QColor(0x8c, 0xc4, 0xe8) : QColor(0xf2, 0xa6, 0x9a);
}

// Saves and restores the painter, so a caller's state survives. The font is set in pixels because
// the layout uses fixed pixel positions, and the methods called below measure their text with it.
void RunPlot::paint(QPainter *painter) const
{
    painter->save();
    painter->fillRect(QRect(QPoint(0, 0), size()), Qt::white);
    QFont font = painter->font();
    font.setPixelSize(13);
    painter->setFont(font);
    paintLegend(painter);
    paintTimeline(painter);
    paintHistogram(painter);
    paintCpu(painter);
    painter->restore();
}

void RunPlot::paintLegend(QPainter *painter) const
{
    QStringList scenes;
    for (const RunRecord *run : m_runs) {
        const QString text = QStringLiteral("%1 (%2, %3 loop)").arg(run->scene(), run->method(), run->renderLoop());
        // Two runs of the same scene, method and loop produce equal texts, and the title then
        // shows that text once instead of comparing it with itself.
        if (!scenes.contains(text))
            scenes.append(text);
    }
    QFont bold = painter->font();
    bold.setBold(true);
    painter->save();
    painter->setFont(bold);
    painter->setPen(Qt::black);
    painter->drawText(QPointF(m_timeline.area.left(), 24), scenes.join(QStringLiteral("  vs  ")));
    painter->restore();

    double x = m_timeline.area.left();
    const double y = 48;
    // Draws one legend entry, as a block for shaded areas or a bar for lines, and moves `x` past
    // its text. The order of the calls below is therefore the order from left to right.
    const auto entry = [&](const QColor &color, const QString &text, bool block) {
        if (block)
            painter->fillRect(QRectF(x, y - 9, 14, 10), color);
        else
            painter->fillRect(QRectF(x, y - 5, 18, 3), color);
        x += block ? 20 : 24;
        painter->setPen(Qt::black);
        painter->drawText(QPointF(x, y), text);
        x += painter->fontMetrics().horizontalAdvance(text) + 18;
    };
    for (int i = 0; i < m_runs.size(); ++i) {
        // A single run needs no name to tell it apart. value() gives an empty string where there
        // are fewer names than runs.
        const QString prefix = m_runs.size() > 1 ? m_names.value(i) + QLatin1Char(' ') : QString();
        entry(renderTimeColor(i), prefix + QStringLiteral("render time"), false);
        if (m_runs.at(i)->hasIntervals())
            entry(intervalColor(i), prefix + QStringLiteral("frame interval"), false);
    }
    entry(budgetColor(), QStringLiteral("budget %1 ms").arg(m_budgetMs, 0, 'f', 1), false);
    entry(warmupColor(), QStringLiteral("warm-up"), true);
}

// Draws outside the panel's area, so callers must have dropped their clip first.
void RunPlot::paintAxes(QPainter *painter, const Panel &panel, const QString &xLabel, const QString &yLabel)
{
    painter->save();
    painter->setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    painter->setBrush(Qt::NoBrush);
    // Moved out by half a pixel so that the frame surrounds the drawing area and does not cover
    // its edge.
    painter->drawRect(panel.area.adjusted(-0.5, -0.5, 0.5, 0.5));
    const QFontMetricsF metrics(painter->font());
    for (const double t : ticks(panel.xMin, panel.xMax)) {
        const double x = panel.map(t, 0).x();
        painter->drawLine(QPointF(x, panel.area.bottom() + 1), QPointF(x, panel.area.bottom() + 6));
        const QString text = tickLabel(t);
        painter->drawText(QPointF(x - metrics.horizontalAdvance(text) / 2, panel.area.bottom() + 8 + metrics.ascent()), text);
    }
    for (const double t : ticks(panel.yMin, panel.yMax)) {
        const double y = panel.map(0, t).y();
        painter->drawLine(QPointF(panel.area.left() - 6, y), QPointF(panel.area.left() - 1, y));
        const QString text = tickLabel(t);
        painter->drawText(QPointF(panel.area.left() - 9 - metrics.horizontalAdvance(text), y + metrics.ascent() / 2 - 1), text);
    }
    painter->setPen(Qt::black);
    painter->drawText(QPointF(panel.area.center().x() - metrics.horizontalAdvance(xLabel) / 2,
                              panel.area.bottom() + 12 + 2 * metrics.height()),
                      xLabel);
    // The label is written upwards from its origin, so the origin goes half the text's length
    // below the middle. This comes last because the coordinates stay moved and rotated until
    // restore().
    painter->translate(panel.area.left() - 52, panel.area.center().y() + metrics.horizontalAdvance(yLabel) / 2);
    painter->rotate(-90);
    painter->drawText(QPointF(0, 0), yLabel);
    painter->restore();
}

void RunPlot::paintTimeline(QPainter *painter) const
{
    const Panel &panel = m_timeline;
    painter->save();
    painter->setClipRect(panel.area);
    for (const RunRecord *run : m_runs) {
        // The report gives the warm-up and the log gives the frames, so the warm-up may be the
        // longer of the two. Ten warm-up frames shade 0.5 to 10.5, which is the full width of
        // frames 1 to 10.
        const int warmup = std::min<int>(run->warmupFrames(), int(run->frames().size()));
        if (warmup > 0)
            painter->fillRect(QRectF(panel.map(0.5, panel.yMax), panel.map(warmup + 0.5, panel.yMin)), warmupColor());
    }
    painter->setRenderHint(QPainter::Antialiasing);
    // Intervals under render times, the new run over the base one.
    for (const bool interval : {true, false}) {
        for (int i = 0; i < m_runs.size(); ++i) {
            QPainterPath path;
            bool drawing = false;
            for (const RunRecord::Frame &frame : m_runs.at(i)->frames()) {
                const double value = interval ? frame.intervalMs : frame.renderMs;
                // A missing measurement breaks the line: the next finite value starts a new piece
                // with moveTo(), so the gap is not bridged as if it had been measured.
                if (!std::isfinite(value)) {
                    drawing = false;
                    continue;
                }
                // Spikes are cut to just above the panel, where the clip hides their tips, so the
                // line visibly leaves at the top.
                const QPointF point = panel.map(frame.number, std::min(value, panel.yMax * 1.01));
                if (drawing)
                    path.lineTo(point);
                else
                    path.moveTo(point);
                drawing = true;
            }
            painter->strokePath(path, QPen(interval ? intervalColor(i) : renderTimeColor(i), interval ? 1.2 : 1.5));
        }
    }
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Drawn last and whole pixels thick, so that it shows where frames cross it.
    const double y = std::floor(panel.map(0, m_budgetMs).y());
    painter->fillRect(QRectF(panel.area.left(), y - 1, panel.area.width(), 2), budgetColor());
    painter->restore();

    bool logs = false;
    for (const RunRecord *run : m_runs)
        logs = logs || run->hasLog();
    if (!logs) {
        painter->setPen(Qt::black);
        painter->drawText(panel.area, Qt::AlignCenter, QStringLiteral("no per-frame log"));
    }
    paintAxes(painter, panel, QStringLiteral("frame"), QStringLiteral("ms"));
}

void RunPlot::paintHistogram(QPainter *painter) const
{
    const Panel &panel = m_histogram;
    painter->save();
    painter->setClipRect(panel.area);
    // Fraction of a bin that one run takes. With two runs and bins of 0.625 ms, bin 16 is split
    // into 10 to 10.3125 ms for the first and the rest for the second.
    const double slot = 1.0 / m_runs.size();
    for (int i = 0; i < m_runs.size(); ++i) {
        const std::vector<double> values = m_runs.at(i)->renderTimes();
        if (values.empty())
            continue;
        std::vector<int> counts(histogramBins, 0);
        for (const double value : values)
            ++counts[size_t(std::clamp(int(value / binWidthMs()), 0, histogramBins - 1))];
        for (int bin = 0; bin < histogramBins; ++bin) {
            if (counts[size_t(bin)] == 0)
                continue;
            // Two runs share each bin side by side.
            const double x0 = (bin + i * slot) * binWidthMs();
            const double x1 = (bin + (i + 1) * slot) * binWidthMs();
            const QPointF topLeft = panel.map(x0, 100.0 * counts[size_t(bin)] / double(values.size()));
            const QPointF bottomRight = panel.map(x1, 0);
            // Half a pixel off each side leaves a gap between neighbouring bars.
            painter->fillRect(QRectF(topLeft, bottomRight).adjusted(0.5, 0, -0.5, 0), renderTimeColor(i));
        }
    }
    const double x = std::floor(panel.map(m_budgetMs, 0).x());
    painter->fillRect(QRectF(x - 1, panel.area.top(), 2, panel.area.height()), budgetColor());
    painter->restore();
    painter->setPen(Qt::black);
    painter->drawText(panel.area.adjusted(0, -22, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("render time after the warm-up"));
    paintAxes(painter, panel, QStringLiteral("render time (ms)"), QStringLiteral("% of frames"));
}

void RunPlot::paintCpu(QPainter *painter) const
{
    const Panel &panel = m_cpu;
    painter->save();
    painter->setClipRect(panel.area);
    for (const RunRecord *run : m_runs) {
        const int warmup = std::min<int>(run->warmupFrames(), int(run->frames().size()));
        if (warmup > 0) {
            // This panel's axis is time, so the shading ends when the last warm-up frame was
            // logged. The limit to the frame count above keeps this index valid, and without a log
            // nothing is shaded.
            const double end = run->frames()[size_t(warmup - 1)].elapsedMs / 1000;
            painter->fillRect(QRectF(panel.map(0, panel.yMax), panel.map(end, 0)), warmupColor());
        }
    }
    painter->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_runs.size(); ++i) {
        QPainterPath path;
        const std::vector<QPointF> samples = m_runs.at(i)->cpuSamples();
        for (size_t k = 0; k < samples.size(); ++k) {
            const QPointF point = panel.map(samples[k].x() / 1000, samples[k].y());
            if (k == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
            painter->setPen(Qt::NoPen);
            painter->setBrush(renderTimeColor(i));
            // The dots mark where samples were taken, and they keep a lone sample visible, for
            // which the path has no line to stroke.
            painter->drawEllipse(point, 2.5, 2.5);
        }
        // strokePath() draws the outline alone; drawPath() would also fill the curve with the
        // brush set for the dots.
        painter->strokePath(path, QPen(renderTimeColor(i), 1.5));
    }
    painter->restore();
    painter->setPen(Qt::black);
    painter->drawText(panel.area.adjusted(0, -22, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("CPU usage of all processors"));
    paintAxes(painter, panel, QStringLiteral("time (s)"), QStringLiteral("%"));
}

QImage RunPlot::image() const
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint(&painter);
    return image;
}

// Looks at the last suffix, ignoring case. write() does not repeat this test and takes anything
// other than svg as PNG, so an unknown suffix has to be turned down here beforehand.
QString RunPlot::checkFormat(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png") || suffix == QLatin1String("svg"))
        return QString();
    return QStringLiteral("cannot write %1: unknown plot format \"%2\" (use .png or .svg)").arg(path, suffix);
}

bool RunPlot::write(const QString &path, QString *error) const
{
    // QSaveFile collects the data in a temporary file and puts it in place of `path` on commit(),
    // so a failure before that leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!write(&file, path, error)) {
        file.cancelWriting();
        return false;
    }
    // Errors from earlier writes to the file also surface here, so success is reported only after
    // the commit.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool RunPlot::write(QIODevice *device, const QString &path, QString *error) const
{
    if (QFileInfo(path).suffix().toLower() == QLatin1String("svg")) {
        QSvgGenerator generator;
        generator.setOutputDevice(device);
        generator.setSize(size());
        // A view box equal to the size makes one SVG unit one plot pixel, so the fixed positions
        // hold here too.
        generator.setViewBox(QRect(QPoint(0, 0), size()));
        // As browsers count: 96 pixels to the inch.
        generator.setResolution(96);
        generator.setTitle(QStringLiteral("perfoverlay frames"));
        QPainter painter;
        if (!painter.begin(&generator)) {
            *error = QStringLiteral("cannot write %1: cannot draw SVG").arg(path);
            return false;
        }
        paint(&painter);
        // Ending the painter completes the SVG document, which must happen before the caller
        // commits the device.
        painter.end();
    } else {
        QImageWriter writer(device, "png");
        if (!writer.write(image())) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, writer.errorString());
            return false;
        }
    }
    return true;
}
