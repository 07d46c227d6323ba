/*
 * Lays out and draws the charts of one or two performance runs with QPainter, into a raster image
 * or an SVG. The constructor does the measuring: it walks the runs, fixes each panel's pixel
 * rectangle and value range from top to bottom, and sorts the render times into bins. The paint
 * methods are const and only read that layout, turning values into pixels through the panels'
 * linear mapping. The per-run lists it fills share the index of the run list, so an entry is
 * appended even for a run with nothing to show. Writing checks the path's suffix, then paints once
 * into the chosen format.
 */
#include "runplot.h"

#include "outputfiles.h"
#include "reportformat.h"
#include "samplestatistics.h"

#include <QtCore/QFileInfo>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Counting in the constructor and drawing in paintHistogram() both divide the axis by this number,
// so bars and counts stay in step.
constexpr int histogramBins = 40;
// The fallback of about 16.67 ms, kept when no run carries a finite budget.
constexpr double defaultBudgetMs = 1000.0 / 60.0;

// The smallest round number (1, 1.2, 1.5, 2, ... 8 times a power of ten) at or above `value`.
double niceCeiling(double value)
{
    // Written as a negation so that NaN is caught along with zero and negatives. Returning 1 keeps
    // an axis from having no length.
    if (!(value > 0))
        return 1;
    // The power of ten at or below the value: 37 gives 10, and the loop then stops at step 4 and
    // returns 40.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        // The tiny slack keeps a value that is round except for floating-point noise from jumping
        // to the next step, say from 25 to 30.
        if (step * power >= value * (1 - 1e-12))
            return step * power;
    }
    // The step of 10 already covers the decade, so this only backs up the rounding of the
    // logarithm.
    return 10 * power;
}

// About five round tick values between `low` and `high`.
std::vector<double> ticks(double low, double high)
{
    // `high` must lie above `low`, as the logarithm below needs a positive span.
    const double span = high - low;
    // For 0.5 to 300.5 the span is 300, a fifth of it 60 and the power 10. Steps of 10 and 20
    // would give 30 and 15 intervals; 50 gives 6 and is taken.
    const double power = std::pow(10.0, std::floor(std::log10(span / 5)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (span / step <= 6)
            break;
    }
    std::vector<double> result;
    // Starts at the first multiple of the step inside the range, 50 in that example. The slack at
    // the end keeps the last tick when repeated addition has drifted slightly above `high`.
    for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
        result.push_back(t);
    return result;
}

QString tickLabel(double value)
{
    // Six significant digits hide the drift that adding up steps leaves, so 0.30000000000000004
    // reads 0.3.
    return QString::number(value, 'g', 6);
}

// Draws the values of a series through the panel, x ascending, values above `cap` at it: a line
// through every point while the points are no more than the panel's pixel columns, else, for
// each column, a band from its least to its largest value under a line through its medians.
// NaN values are gaps. `buffer` is reused for each column's values.
template<typename X, typename V>
void paintSeries(QPainter *painter, const RunPlot::Panel &panel, size_t count, X x, V value, double cap, const QColor &color,
                 double width, std::vector<double> *buffer)
{
    QPainterPath line;
    // Whether the next point continues the current stretch of line. A gap clears it, and the point
    // after the gap starts a new subpath.
    bool drawing = false;
    const auto point = [&](double px, double v) {
        // `px` is already in pixels, so only the y of the mapping is used.
        const QPointF at(px, panel.map(0, std::min(v, cap)).y());
        if (drawing)
            line.lineTo(at);
        else
            line.moveTo(at);
        drawing = true;
    };
    if (double(count) <= panel.area.width()) {
        for (size_t i = 0; i < count; ++i) {
            const double v = value(i);
            if (std::isfinite(v))
                point(panel.map(x(i), 0).x(), v);
            else
                drawing = false;
        }
        painter->strokePath(line, QPen(color, width));
        return;
    }
    QPainterPath band;
    // The edges of the band's current unbroken stretch, left to right, in pixels.
    std::vector<QPointF> upper;
    std::vector<QPointF> lower;
    const auto closeBand = [&]() {
        if (upper.empty())
            return;
        band.moveTo(upper.front());
        for (size_t k = 1; k < upper.size(); ++k)
            band.lineTo(upper[k]);
        // Back along the lower edge from right to left, so that the outline encloses the band
        // instead of crossing itself.
        for (size_t k = lower.size(); k-- > 0;)
            band.lineTo(lower[k]);
        band.closeSubpath();
        upper.clear();
        lower.clear();
    };
    const double left = panel.area.left();
    // Pixel columns are counted from the panel's left edge. With x ascending the values of a
    // column are neighbours, so one pass groups them without sorting.
    const auto columnOf = [&](size_t i) { return std::floor(panel.map(x(i), 0).x() - left); };
    for (size_t i = 0; i < count;) {
        const double column = columnOf(i);
        buffer->clear();
        // The outer loop has no step of its own: it advances because the first value, given a
        // finite x, belongs to its own column.
        for (; i < count && columnOf(i) == column; ++i) {
            const double v = value(i);
            if (std::isfinite(v))
                buffer->push_back(std::min(v, cap));
        }
        // A column whose values are all gaps breaks both the band and the line. A column that no
        // value falls into is not visited, so both run straight across it.
        if (buffer->empty()) {
            closeBand();
            drawing = false;
            continue;
        }
        const double median = SampleStatistics::medianOf(buffer);
        // Looked up by scanning, so it does not matter in what order the median search leaves the
        // buffer.
        const auto [low, high] = std::minmax_element(buffer->begin(), buffer->end());
        // Two points a pixel apart give each column a flat step. Half a pixel is added above and
        // below, so a column with a single value at y 200 still gets a band from 199.5 to 200.5.
        for (const double edge : {left + column, left + column + 1}) {
            upper.emplace_back(edge, panel.map(0, *high).y() - 0.5);
            lower.emplace_back(edge, panel.map(0, *low).y() + 0.5);
        }
        point(left + column + 0.5, median);
    }
    closeBand();
    QColor fill = color;
    // Translucent, so that the medians and another run's band show through.
    fill.setAlpha(110);
    painter->fillPath(band, fill);
    painter->strokePath(line, QPen(color, width));
}

} // namespace

QPointF RunPlot::Panel::map(double x, double y) const
{
    // Linear in both directions; y is subtracted from the bottom because a painter's y grows
    // downwards. On a timeline of 300 frames, frame 1 lands at 70 + 0.5 / 300 * 1110 = 71.85.
    // Neither range may be empty, as both are divisors.
    return QPointF(area.left() + (x - xMin) / (xMax - xMin) * area.width(),
                   area.bottom() - (y - yMin) / (yMax - yMin) * area.height());
}

RunPlot::RunPlot(const QVector<const RunRecord *> &runs, const QStringList &names)
    : m_runs(runs)
    , m_names(names)
    , m_budgetMs(defaultBudgetMs)
{
    // The first run with a finite budget sets the line for the whole picture, even if a later run
    // has another.
    for (const RunRecord *run : runs) {
        if (std::isfinite(run->budgetMs())) {
            m_budgetMs = run->budgetMs();
            break;
        }
    }

    // The time axis spans nearly every frame after the warm-up; the rare spike (the first
    // frames' compiling above all) runs off the top rather than flattening the rest.
    double timeP99 = 0;
    // Starts at 1 so that the frame axis has a length even when no run has frames.
    int frames = 1;
    double seconds = 0;
    double cpuMax = 0;
    // The histogram's axis ends at the 99.5th percentile, or at three times the 95th if that is
    // lower: a few frames of any length leave the rest spread over the bars.
    double histogramEnd = 0;
    for (const RunRecord *run : runs) {
        const SampleView render = run->renderTimes();
        const SampleView intervals = run->intervals();
        // Both series share the timeline, so the larger percentile counts. An empty one adds 0 and
        // is not asked for a percentile.
        for (const SampleView &times : {render, intervals})
            timeP99 = std::max(timeP99, times.count() ? times.percentile(99) : 0.0);
        if (std::isfinite(run->lastFrameMs()))
            seconds = std::max(seconds, run->lastFrameMs() / 1000);
        frames = std::max(frames, run->frameCount());
        // Samples carry their time in milliseconds as x, while the time axes are in seconds. CPU
        // samples may lie after the last frame, so they can lengthen the axis.
        for (const QPointF &sample : run->cpuSamples()) {
            seconds = std::max(seconds, sample.x() / 1000);
            cpuMax = std::max(cpuMax, sample.y());
        }
        double renderMax = 0;
        // The running maximum is the first argument on purpose: std::max then keeps it when
        // compared with NaN.
        run->frameRenderMs().forEach(size_t(std::max(run->warmupFrames(), 0)), [&renderMax](double value) { renderMax = std::max(renderMax, value); });
        m_renderMax.append(renderMax);
        // With a maximum of 200 ms, a 99.5th percentile of 80 and a 95th of 12, this run asks for
        // 36 ms. The run asking for most sets the shared axis.
        if (render.count())
            histogramEnd = std::max(histogramEnd, std::min({renderMax, render.percentile(99.5), 3 * render.percentile(95)}));
    }
    // The budget line stays at or below two thirds of the height. With a budget of 16.67 ms and a
    // 99th percentile of 30, the larger of 25 and 34.5 is rounded up to 40.
    const double timeMax = niceCeiling(std::max(m_budgetMs * 1.5, timeP99 * 1.15));

    constexpr double left = 70;
    constexpr double right = 1180;
    m_timeline.area = QRectF(QPointF(left, 70), QPointF(right, 440));
    // Frame k takes the unit from k - 0.5 to k + 0.5, which leaves the first and last frame their
    // full width at the edges.
    m_timeline.xMin = 0.5;
    m_timeline.xMax = frames + 0.5;
    m_timeline.yMax = timeMax;

    // A panel of each run's stages under the timeline, on one scale: the sum of the stages'
    // 99th percentiles, which no frame's stack but the rare one exceeds.
    double stackP99 = 0;
    for (const RunRecord *run : runs) {
        double sum = 0;
        for (const int stage : stackedStages()) {
            const SampleView times = run->stageTimes(stage);
            sum += times.count() ? times.percentile(99) : 0.0;
        }
        stackP99 = std::max(stackP99, sum);
    }
    // The lower edge of the last panel placed; what follows hangs below it.
    double top = m_timeline.area.bottom();
    for (const RunRecord *run : runs) {
        // Copied from the timeline, so that a frame stands at the same x in both.
        Panel panel = m_timeline;
        panel.area = QRectF();
        panel.yMax = niceCeiling(std::max(m_budgetMs * 1.5, stackP99 * 1.05));
        const QVector<int> stacked = stackedStages();
        // Only a run with stages takes up space: the first such panel spans y 510 to 710, a second
        // 780 to 980. The others keep an empty rectangle, which paintStages() takes as the sign to
        // draw nothing.
        if (std::any_of(stacked.begin(), stacked.end(), [run](int stage) { return run->hasStage(stage); })) {
            panel.area = QRectF(QPointF(left, top + 70), QPointF(right, top + 270));
            top = panel.area.bottom();
        }
        m_stages.append(panel);
    }

    // The histogram, the CPU usage and the resident set side by side.
    bool resident = false;
    double residentLow = std::numeric_limits<double>::infinity();
    double residentHigh = 0;
    for (const RunRecord *run : runs) {
        // This loop has to come before the CPU panel is set up, because resident samples can
        // lengthen the time axis both panels share.
        for (const QPointF &sample : run->residentSamples()) {
            resident = true;
            seconds = std::max(seconds, sample.x() / 1000);
            residentLow = std::min(residentLow, sample.y() / 1e6);
            residentHigh = std::max(residentHigh, sample.y() / 1e6);
        }
    }
    const double rowTop = top + 70;
    const double rowBottom = rowTop + 290;
    // The 60 pixels below the row hold the tick labels and axis titles. Without stage panels the
    // row spans 510 to 800 and the height is 860.
    m_height = int(rowBottom) + 60;
    // With a resident set the row holds three panels 310 pixels wide, else two of 510.
    m_histogram.area = QRectF(QPointF(left, rowTop), QPointF(resident ? 380 : 580, rowBottom));
    // Has to be set before the loop below, since binWidthMs() is derived from it. An axis of 25 ms
    // gives bins of 0.625 ms, so a frame of 7 ms falls into bin 11.
    m_histogram.xMax = niceCeiling(std::max(m_budgetMs * 1.25, histogramEnd * 1.02));
    double share = 0;
    for (const RunRecord *run : runs) {
        const SampleView values = run->renderTimes();
        QVector<int> counts(histogramBins, 0);
        int beyond = 0;
        const double width = binWidthMs();
        run->frameRenderMs().forEach(size_t(std::max(run->warmupFrames(), 0)), [&](double value) {
            const double bin = std::max(value / width, 0.0);
            // Compared as a double before the conversion, so that a value far beyond the axis
            // cannot overflow the int.
            if (bin < histogramBins)
                ++counts[int(bin)];
            else
                ++beyond;
        });
        // The bar of the frames beyond the axis uses the same y scale, so its share counts towards
        // the height too.
        for (const int count : qAsConst(counts) + QVector<int>{beyond})
            share = std::max(share, values.count() ? 100.0 * count / double(values.count()) : 0.0);
        m_bins.append(counts);
        m_beyond.append(beyond);
    }
    m_histogram.yMax = niceCeiling(std::max(share * 1.1, 1.0));

    m_cpu.area = QRectF(QPointF(resident ? 470 : 670, rowTop), QPointF(resident ? 780 : right, rowBottom));
    m_cpu.xMax = niceCeiling(std::max(seconds, 0.1));
    // Rounding up may not pass 100 %, while the floor of 5 keeps an idle run's small changes from
    // filling the panel. A peak of 30 gives 36 and then 40.
    m_cpu.yMax = std::min(100.0, niceCeiling(std::max(cpuMax * 1.2, 5.0)));

    if (resident) {
        // Around what the process held, so that its growth shows.
        const double span = std::max(residentHigh - residentLow, std::max(residentHigh * 0.02, 1.0));
        // With 203 to 213 MB held, the span is 10. The lower end is 201 brought down to a multiple
        // of a fifth of the span, 200, and the 15 MB from there to 215 set the height. Without
        // samples the area stays empty and paintResident() skips the panel.
        m_resident.area = QRectF(QPointF(870, rowTop), QPointF(right, rowBottom));
        m_resident.xMax = m_cpu.xMax;
        m_resident.yMin = std::max(0.0, std::floor((residentLow - span * 0.2) / span * 5) * span / 5);
        m_resident.yMax = m_resident.yMin + niceCeiling(residentHigh + span * 0.2 - m_resident.yMin);
    }
}

QSize RunPlot::size() const
{
    return QSize(1200, m_height);
}

QVector<int> RunPlot::stackedStages()
{
    // The order matters beyond the looks: paintStages() adds the heights up in it and closes each
    // shape against the stage before.
    return {RunRecord::stageIndex(ReportFormat::Stage::gui), RunRecord::stageIndex(ReportFormat::Stage::sync),
            RunRecord::stageIndex(ReportFormat::Stage::render), RunRecord::stageIndex(ReportFormat::Stage::swap)};
}

unsigned RunPlot::stagesDrawn()
{
    unsigned stages = 0;
    // One bit for each stage index, so index 3 sets the value 8.
    for (const int stage : stackedStages())
        stages |= 1u << stage;
    return stages;
}

QColor RunPlot::stageColor(int stage)
{
    // Chosen by name rather than by index; a stage outside the four drawn ones gets the grey at
    // the end.
    const QLatin1String name = RunRecord::stageName(stage);
    if (name == ReportFormat::Stage::gui)
        return QColor(0x4c, 0xa0, 0x4a);
    if (name == ReportFormat::Stage::sync)
        return QColor(0x9a, 0x5c, 0xc4);
    if (name == ReportFormat::Stage::render)
        return QColor(0xe8, 0xc5, 0x2a);
    if (name == ReportFormat::Stage::swap)
        return QColor(0x8c, 0x56, 0x4b);
    return QColor(0x9e, 0x9e, 0x9e);
}

QRectF RunPlot::beyondArea(int run) const
{
    // The 12 pixels right of the axis are shared among the runs, so two runs get bars of 6 pixels,
    // the second starting 10 pixels right of the panel.
    const double slot = 12.0 / m_runs.size();
    const double x = m_histogram.area.right() + 4 + run * slot;
    const int count = m_beyond.value(run);
    // The share is of all the frames after the warm-up, as for the ordinary bars, so the heights
    // compare directly. The lower bound of 1 avoids a division by zero for a run without any.
    const double share = m_bins.isEmpty() ? 0 : 100.0 * count / std::max(1.0, double(m_runs.at(run)->renderTimes().count()));
    // At least two pixels high, so that a single frame shows.
    const double top = std::min(m_histogram.map(0, share).y(), m_histogram.area.bottom() - (count ? 2 : 0));
    return QRectF(QPointF(x, top), QPointF(x + slot, m_histogram.area.bottom()));
}

double RunPlot::binWidthMs() const
{
    // Valid only once the constructor has set the histogram's axis.
    return m_histogram.xMax / histogramBins;
}

QColor RunPlot::renderTimeColor(int run)
{
    return run == 0 ? QColor(0x1f, 0x5f, 0xb4) : QColor(0xd6, 0x27, 0x28);
}

QColor RunPlot::intervalColor(int run)
{
    // Paler tints of the render time colours, so that a run's two lines read as a pair.
    return run == 0 ? QColor(0x8c, 0xc4, 0xe8) : QColor(0xf2, 0xa6, 0x9a);
}

void RunPlot::paint(QPainter *painter) const
{
    // The saved state gives the caller back its font, and the pens set directly on the painter by
    // the methods below.
    painter->save();
    painter->fillRect(QRect(QPoint(0, 0), size()), Qt::white);
    QFont font = painter->font();
    // A size in pixels, because the layout is in pixels: a size in points would change with the
    // device's resolution.
    font.setPixelSize(13);
    painter->setFont(font);
    paintLegend(painter);
    paintTimeline(painter);
    for (int i = 0; i < m_runs.size(); ++i)
        paintStages(painter, i);
    paintHistogram(painter);
    paintCpu(painter);
    paintResident(painter);
    painter->restore();
}

void RunPlot::paintLegend(QPainter *painter) const
{
    QStringList scenes;
    for (const RunRecord *run : m_runs) {
        const QString text = QStringLiteral("%1 (%2, %3 loop)").arg(run->scene(), run->method(), run->renderLoop());
        // Runs that agree in scene, method and loop are named once, so "vs" appears only where
        // they differ.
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
    // Draws one swatch with its text and moves `x` past both, so the order of the calls is the
    // order in the legend. Each swatch is followed by 6 pixels before its text.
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
        // A single run needs no name. A name missing from the list gives an empty string rather
        // than a failed access.
        const QString prefix = m_runs.size() > 1 ? m_names.value(i) + QLatin1Char(' ') : QString();
        entry(renderTimeColor(i), prefix + QStringLiteral("render time"), false);
        if (m_runs.at(i)->hasIntervals())
            entry(intervalColor(i), prefix + QStringLiteral("frame interval"), false);
    }
    entry(budgetColor(), QStringLiteral("budget %1 ms").arg(m_budgetMs, 0, 'f', 1), false);
    entry(warmupColor(), QStringLiteral("warm-up"), true);
}

void RunPlot::paintAxes(QPainter *painter, const Panel &panel, const QString &xLabel, const QString &yLabel)
{
    painter->save();
    painter->setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    painter->setBrush(Qt::NoBrush);
    // Drawn half a pixel outside the area, so that the frame borders the data instead of covering
    // its outermost pixels.
    painter->drawRect(panel.area.adjusted(-0.5, -0.5, 0.5, 0.5));
    const QFontMetricsF metrics(painter->font());
    for (const double t : ticks(panel.xMin, panel.xMax)) {
        const double x = panel.map(t, 0).x();
        painter->drawLine(QPointF(x, panel.area.bottom() + 1), QPointF(x, panel.area.bottom() + 6));
        const QString text = tickLabel(t);
        // Centred under its tick by half the text's width; the labels of the y axis are set
        // right-aligned instead.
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
    // The origin moves to where the turned text begins, half its length below the panel's middle,
    // because after the rotation the text runs upwards. The restore at the end undoes both.
    painter->translate(panel.area.left() - 52, panel.area.center().y() + metrics.horizontalAdvance(yLabel) / 2);
    painter->rotate(-90);
    painter->drawText(QPointF(0, 0), yLabel);
    painter->restore();
}

void RunPlot::paintTimeline(QPainter *painter) const
{
    const Panel &panel = m_timeline;
    painter->save();
    // Needed because series values are held just above the top edge, not on it.
    painter->setClipRect(panel.area);
    for (const RunRecord *run : m_runs) {
        // Limited to the frames there are, so that a run shorter than its warm-up is shaded only
        // as far as it goes. A warm-up of 5 shades 0.5 to 5.5, frames 1 to 5 in full.
        const int warmup = std::min<int>(run->warmupFrames(), run->frameCount());
        if (warmup > 0)
            painter->fillRect(QRectF(panel.map(0.5, panel.yMax), panel.map(warmup + 0.5, panel.yMin)), warmupColor());
    }
    painter->setRenderHint(QPainter::Antialiasing);
    // Intervals under render times, the new run over the base one.
    std::vector<double> buffer;
    for (const bool interval : {true, false}) {
        for (int i = 0; i < m_runs.size(); ++i) {
            const FrameColumn &values = interval ? m_runs.at(i)->frameIntervalMs() : m_runs.at(i)->frameRenderMs();
            // Frames count from 1 on the axis but from 0 in the column. The cap 1 % above the axis
            // sends a spike out through the clipped top edge instead of drawing it as a flat line
            // along it.
            paintSeries(painter, panel, values.size(), [](size_t k) { return double(k + 1); }, [&values](size_t k) { return values.at(k); },
                        panel.yMax * 1.01, interval ? intervalColor(i) : renderTimeColor(i), interval ? 1.2 : 1.5, &buffer);
        }
    }
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Drawn last and whole pixels thick, so that it shows where frames cross it.
    const double y = std::floor(panel.map(0, m_budgetMs).y());
    painter->fillRect(QRectF(panel.area.left(), y - 1, panel.area.width(), 2), budgetColor());
    // Ends the clipping before the axes, whose ticks and labels lie outside the area.
    painter->restore();

    bool logs = false;
    for (const RunRecord *run : m_runs)
        logs = logs || run->hasLog();
    // Shown only when none of the runs has a log; one log is enough to give the panel a line.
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
    // A bin's fraction for each run: with two runs the first fills the left half of bin 11, from
    // 11 to 11.5 bin widths, the second the right half.
    const double slot = 1.0 / m_runs.size();
    for (int i = 0; i < m_runs.size(); ++i) {
        const double values = double(m_runs.at(i)->renderTimes().count());
        const QVector<int> &counts = m_bins.at(i);
        for (int bin = 0; bin < histogramBins; ++bin) {
            if (counts.at(bin) == 0)
                continue;
            // Two runs share each bin side by side.
            const double x0 = (bin + i * slot) * binWidthMs();
            const double x1 = (bin + (i + 1) * slot) * binWidthMs();
            const QPointF topLeft = panel.map(x0, 100.0 * counts.at(bin) / values);
            const QPointF bottomRight = panel.map(x1, 0);
            // Trimmed by half a pixel on each side, which leaves a gap of one pixel between
            // neighbouring bars.
            painter->fillRect(QRectF(topLeft, bottomRight).adjusted(0.5, 0, -0.5, 0), renderTimeColor(i));
        }
    }
    const double x = std::floor(panel.map(m_budgetMs, 0).x());
    painter->fillRect(QRectF(x - 1, panel.area.top(), 2, panel.area.height()), budgetColor());
    // The clip has to go first, since the title and the bars of frames beyond the axis lie outside
    // the area.
    painter->restore();
    painter->setPen(Qt::black);
    painter->drawText(panel.area.adjusted(0, -22, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("render time after the warm-up"));
    // The frames beyond the axis: a bar each right of it, and their count.
    QStringList beyond;
    for (int i = 0; i < m_runs.size(); ++i) {
        if (m_beyond.at(i) == 0)
            continue;
        painter->fillRect(beyondArea(i).adjusted(0.5, 0, -0.5, 0), renderTimeColor(i));
        const QString prefix = m_runs.size() > 1 ? m_names.value(i) + QLatin1Char(' ') : QString();
        // Reads, for instance, "3 frames beyond 40 ms, up to 212 ms", the last number being the
        // run's longest frame after the warm-up.
        beyond.append(QStringLiteral("%1%2 %3 beyond %4 ms, up to %5 ms")
                              .arg(prefix).arg(m_beyond.at(i)).arg(m_beyond.at(i) == 1 ? QStringLiteral("frame") : QStringLiteral("frames"))
                              .arg(tickLabel(panel.xMax), QString::number(m_renderMax.at(i), 'g', 4)));
    }
    if (!beyond.isEmpty())
        painter->drawText(panel.area.adjusted(0, 4, -6, 0), Qt::AlignRight | Qt::AlignTop, beyond.join(QLatin1Char('\n')));
    paintAxes(painter, panel, QStringLiteral("render time (ms)"), QStringLiteral("% of frames"));
}

void RunPlot::paintWarmupSeconds(QPainter *painter, const Panel &panel) const
{
    for (const RunRecord *run : m_runs) {
        const int warmup = std::min<int>(run->warmupFrames(), run->frameCount());
        // When the warm-up takes in every frame, the shading ends at the last frame's time
        // instead. An end that is not finite leaves the run unshaded.
        const double end = (warmup < run->frameCount() ? run->warmupEndMs() : run->lastFrameMs()) / 1000;
        if (warmup > 0 && std::isfinite(end))
            painter->fillRect(QRectF(panel.map(0, panel.yMax), panel.map(end, panel.yMin)), warmupColor());
    }
}

void RunPlot::paintStages(QPainter *painter, int run) const
{
    const Panel &panel = m_stages.at(run);
    if (panel.area.isEmpty())
        return;
    const RunRecord *record = m_runs.at(run);
    painter->save();
    painter->setClipRect(panel.area);
    const int warmup = std::min<int>(record->warmupFrames(), record->frameCount());
    if (warmup > 0)
        painter->fillRect(QRectF(panel.map(0.5, panel.yMax), panel.map(warmup + 0.5, panel.yMin)), warmupColor());

    // The stages this log really has, bottom to top. A position in this list, not the stage's
    // index, addresses the buffers, edges and heights below.
    QVector<int> stacked;
    for (const int stage : stackedStages()) {
        if (record->hasStage(stage))
            stacked.append(stage);
    }
    // A bar per frame while the frames are no more than the pixel columns, else a bar per column
    // of each stage's median among its frames: a pass over the frames, at most a bar a column.
    const size_t count = size_t(record->frameCount());
    const double left = panel.area.left();
    const bool perFrame = double(count) <= panel.area.width();
    const auto columnOf = [&](size_t i) { return std::floor(panel.map(double(i + 1), 0).x() - left); };
    std::vector<std::vector<double>> buffers(size_t(stacked.size()));
    // Each stage's top edge, left to right, as steps.
    std::vector<std::vector<QPointF>> edges(size_t(stacked.size()));
    const auto addStep = [](std::vector<QPointF> *edge, double x0, double x1, double y) {
        // A step at the same height that touches the one before only stretches it: ten equal
        // neighbouring columns leave two points instead of twenty.
        if (!edge->empty() && edge->back().y() == y && std::abs(edge->back().x() - x0) < 1e-9) {
            edge->back().setX(x1);
            return;
        }
        edge->emplace_back(x0, y);
        edge->emplace_back(x1, y);
    };
    std::vector<double> heights(size_t(stacked.size()));
    for (size_t i = 0; i < count;) {
        double x0;
        double x1;
        if (perFrame) {
            x0 = panel.map(double(i) + 0.5, 0).x();
            x1 = panel.map(double(i) + 1.5, 0).x();
            // A NaN may pass here, because the stacking below adds only heights above zero.
            for (int k = 0; k < stacked.size(); ++k)
                heights[size_t(k)] = record->frameStageMs(stacked.at(k)).at(i);
            ++i;
        } else {
            const double column = columnOf(i);
            // Cleared rather than made anew, so that the memory is reused from column to column.
            for (std::vector<double> &buffer : buffers)
                buffer.clear();
            for (; i < count && columnOf(i) == column; ++i) {
                for (int k = 0; k < stacked.size(); ++k) {
                    const double value = record->frameStageMs(stacked.at(k)).at(i);
                    if (std::isfinite(value))
                        buffers[size_t(k)].push_back(value);
                }
            }
            for (size_t k = 0; k < buffers.size(); ++k) {
                std::vector<double> &buffer = buffers[k];
                if (buffer.empty()) {
                    heights[k] = 0;
                    continue;
                }
                // Puts the upper middle value in place without a full sort. For an even count the
                // lower middle is the largest value left of it: 1, 4, 2, 9 gives 4 and 2, so a
                // median of 3.
                const auto middle = buffer.begin() + long(buffer.size() / 2);
                std::nth_element(buffer.begin(), middle, buffer.end());
                heights[k] = buffer.size() % 2 ? *middle : (*std::max_element(buffer.begin(), middle) + *middle) / 2;
            }
            x0 = left + column;
            x1 = x0 + 1;
        }
        double top = 0;
        // Each stage's edge is the sum of the heights up to it. A stage without a value repeats
        // the edge below it and so has no thickness there, but still gets its step, which keeps
        // all edges over the same stretch.
        for (size_t k = 0; k < heights.size(); ++k) {
            if (heights[k] > 0)
                top = std::min(top + heights[k], panel.yMax * 1.01);
            addStep(&edges[k], x0, x1, panel.map(0, top).y());
        }
    }
    // Each stage one shape, between its top and the one under it: a file's size bounded by the
    // columns, less where neighbouring columns agree.
    const double bottom = panel.map(0, 0).y();
    for (size_t k = 0; k < edges.size(); ++k) {
        const std::vector<QPointF> &upper = edges[k];
        // No frames, so no steps and nothing to fill.
        if (upper.empty())
            continue;
        QPainterPath shape(upper.front());
        for (size_t i = 1; i < upper.size(); ++i)
            shape.lineTo(upper[i]);
        // The lowest stage closes along the zero line, the others backwards along the top edge of
        // the stage below, so that neighbours share a border with no gap or overlap.
        if (k == 0) {
            shape.lineTo(upper.back().x(), bottom);
            shape.lineTo(upper.front().x(), bottom);
        } else {
            for (size_t i = edges[k - 1].size(); i-- > 0;)
                shape.lineTo(edges[k - 1][i]);
        }
        shape.closeSubpath();
        painter->fillPath(shape, stageColor(stacked.at(int(k))));
    }
    const double y = std::floor(panel.map(0, m_budgetMs).y());
    painter->fillRect(QRectF(panel.area.left(), y - 1, panel.area.width(), 2), budgetColor());
    // The title and legend sit above the area, where the clip would hide them.
    painter->restore();

    // Its title and the stages' colours above it.
    painter->setPen(Qt::black);
    const QString prefix = m_runs.size() > 1 ? m_names.value(run) + QStringLiteral(": ") : QString();
    const QString title = prefix + (perFrame ? QStringLiteral("stages of each frame's work")
                                             : QStringLiteral("stages of each frame's work, each stage's median per pixel column"));
    const double baseline = panel.area.top() - 10;
    painter->drawText(QPointF(panel.area.left(), baseline), title);
    // The swatches follow the title at its measured width, which differs between the two wordings.
    double x = panel.area.left() + painter->fontMetrics().horizontalAdvance(title) + 24;
    for (const int stage : qAsConst(stacked)) {
        painter->fillRect(QRectF(x, baseline - 9, 14, 10), stageColor(stage));
        x += 20;
        painter->drawText(QPointF(x, baseline), RunRecord::stageName(stage));
        x += painter->fontMetrics().horizontalAdvance(RunRecord::stageName(stage)) + 16;
    }
    paintAxes(painter, panel, QStringLiteral("frame"), QStringLiteral("ms"));
}

void RunPlot::paintResident(QPainter *painter) const
{
    const Panel &panel = m_resident;
    if (panel.area.isEmpty())
        return;
    painter->save();
    painter->setClipRect(panel.area);
    paintWarmupSeconds(painter, panel);
    painter->setRenderHint(QPainter::Antialiasing);
    std::vector<double> buffer;
    for (int i = 0; i < m_runs.size(); ++i) {
        // Kept in a local, since the two functions handed to paintSeries() refer to it while it
        // draws.
        const std::vector<QPointF> samples = m_runs.at(i)->residentSamples();
        // Milliseconds become seconds, and bytes become megabytes of 1e6, the units the
        // constructor used for the axes.
        paintSeries(painter, panel, samples.size(), [&samples](size_t k) { return samples[k].x() / 1000; },
                    [&samples](size_t k) { return samples[k].y() / 1e6; }, panel.yMax, renderTimeColor(i), 1.5, &buffer);
    }
    painter->restore();
    painter->setPen(Qt::black);
    painter->drawText(panel.area.adjusted(0, -22, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("resident set"));
    paintAxes(painter, panel, QStringLiteral("time (s)"), QStringLiteral("MB"));
}

void RunPlot::paintCpu(QPainter *painter) const
{
    const Panel &panel = m_cpu;
    painter->save();
    painter->setClipRect(panel.area);
    paintWarmupSeconds(painter, panel);
    painter->setRenderHint(QPainter::Antialiasing);
    std::vector<double> buffer;
    for (int i = 0; i < m_runs.size(); ++i) {
        const std::vector<QPointF> samples = m_runs.at(i)->cpuSamples();
        paintSeries(painter, panel, samples.size(), [&samples](size_t k) { return samples[k].x() / 1000; },
                    [&samples](size_t k) { return samples[k].y(); }, panel.yMax, renderTimeColor(i), 1.5, &buffer);
        // Each sample marked while they stand apart.
        if (double(samples.size()) * 4 > panel.area.width())
            continue;
        // This stays set for the next run, whose line is unaffected because strokePath() is given
        // its own pen.
        painter->setPen(Qt::NoPen);
        painter->setBrush(renderTimeColor(i));
        for (const QPointF &sample : samples)
            painter->drawEllipse(panel.map(sample.x() / 1000, sample.y()), 2.5, 2.5);
    }
    painter->restore();
    painter->setPen(Qt::black);
    painter->drawText(panel.area.adjusted(0, -22, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("CPU usage of all processors"));
    paintAxes(painter, panel, QStringLiteral("time (s)"), QStringLiteral("%"));
}

QImage RunPlot::image() const
{
    // One layout unit is one pixel here. The format has no transparency, which suits the white
    // background.
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint(&painter);
    return image;
}

QString RunPlot::checkFormat(const QString &path)
{
    // Takes what follows the last dot, whatever its case, so "a.b.PNG" passes. A path without a
    // suffix is refused with empty quotes in the message.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png") || suffix == QLatin1String("svg"))
        return QString();
    return QStringLiteral("cannot write %1: unknown plot format \"%2\" (use .png or .svg)").arg(path, suffix);
}

bool RunPlot::write(const QString &path, QString *error) const
{
    // As a run's outputs are written: a device or a pipe stays what it is.
    OutputFiles files;
    // A failed drawing returns before the commit, with the message already set by the other
    // overload.
    if (!write(files.open(path), path, error))
        return false;
    if (!files.commit()) {
        *error = files.errors().value(0);
        return false;
    }
    return true;
}

bool RunPlot::write(QIODevice *device, const QString &path, QString *error) const
{
    // Anything but "svg" is written as PNG here; refusing other suffixes is left to checkFormat(),
    // which callers have to ask first.
    if (QFileInfo(path).suffix().toLower() == QLatin1String("svg")) {
        QSvgGenerator generator;
        generator.setOutputDevice(device);
        generator.setSize(size());
        // The view box equals the size, so a unit of the layout is a pixel of the SVG and both
        // formats share one set of coordinates.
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
        // Ending the painting makes the generator write out the document, so it has to happen
        // before success is reported.
        painter.end();
    } else {
        // The format is named outright, because the writer is given only a device and not the
        // path.
        QImageWriter writer(device, "png");
        if (!writer.write(image())) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, writer.errorString());
            return false;
        }
    }
    return true;
}
