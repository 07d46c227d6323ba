// The item and its graph belong to the GUI thread; the frames come from the window's shared
// recorder, which hands them over on that thread (FrameStages::collect()). Nothing here runs per
// frame: present() reads what the recorder kept since the last call.
#include "stagetimes.h"

#include "framestages.h"
#include "windowstages_p.h"

#include <QtQuick/QQuickWindow>

#include <cmath>

namespace {

// Unknown times are negative and count as zero, so they cannot lower a sum: 5 ms known and three
// stages at -1 still add up to exactly 5 ms.
qint64 part(qint64 ns)
{
    return ns > 0 ? ns : 0;
}

} // namespace

TVXStageTimes::TVXStageTimes(QQuickItem *parent)
    : QQuickItem(parent)
{
    m_columns.resize(size_t(m_samples));
    rewriteImage();
    // A parent already in a window gives no scene change.
    connectToWindow(window());
}

// Leaving gives up this item's share of the window's recorder, which stops once no item uses it.
TVXStageTimes::~TVXStageTimes()
{
    connectToWindow(nullptr);
}

void TVXStageTimes::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        connectToWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void TVXStageTimes::connectToWindow(QQuickWindow *window)
{
    // A destroyed window has already cleared the QPointer, so null can equal null while m_stages
    // still points at that window's recorder. The second test lets this case through, so that the
    // stale pointer is reset below.
    if (window == m_window.data() && (window || !m_stages))
        return;
    if (m_stages && m_window)
        TVXWindowStages::leave(m_window);
    m_stages = nullptr;
    m_window = window;
    if (window) {
        m_stages = TVXWindowStages::join(window);
        m_stages->collect();
        // Frames from before the join are passed over: if the recorder has counted 40, the first
        // one taken is 41.
        m_nextFrame = m_stages->frameCount() + 1;
    }
}

void TVXStageTimes::setSamples(int samples)
{
    if (samples < 1 || samples > maxSamples || samples == m_samples)
        return;
    m_samples = samples;
    // Fresh columns hold -1 in every stage, which writeColumn() draws as 0.
    m_columns.assign(size_t(samples), Column());
    m_shift = 0;
    rewriteImage();
    Q_EMIT samplesChanged();
    Q_EMIT imageChanged();
    Q_EMIT shiftChanged();
}

void TVXStageTimes::setRange(qreal range)
{
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(range > 0) || range == m_range)
        return;
    m_range = range;
    // The columns keep nanoseconds, so the frames already graphed can be redrawn at the new scale.
    rewriteImage();
    Q_EMIT rangeChanged();
    Q_EMIT imageChanged();
}

void TVXStageTimes::setBudget(qreal budget)
{
    if (!(budget > 0) || budget == m_budget)
        return;
    // The late flag is not judged again here; it keeps its value until present() next finds a
    // frame.
    m_budget = budget;
    Q_EMIT budgetChanged();
}

// Drains the recorder, graphs the new frames while looking for the slowest, then publishes the
// result. Without a window or a new frame it emits nothing, and the last verdict stays.
void TVXStageTimes::present()
{
    if (!m_stages)
        return;
    m_stages->collect();
    const qint64 last = m_stages->frameCount();
    const qint64 budgetNs = qint64(m_budget * 1e6);
    const FrameStages::Frame *slowest = nullptr;
    qint64 slowestWork = -1;
    int taken = 0;
    // Every new frame the recorder still holds competes for the slowest; the graph takes the
    // last `samples` of them.
    for (qint64 number = qMax(m_nextFrame, last - FrameStages::historySize + 1); number <= last; ++number) {
        const FrameStages::Frame *frame = m_stages->frame(number);
        if (!frame)
            continue;
        ++taken;
        const Column stages{frame->gui(), frame->sync(), frame->render(), frame->swap()};
        // With 100 samples and 250 as the last number, only frames 151 to 250 are written, so no
        // column is written twice in one call.
        if (number > last - m_samples) {
            m_columns[size_t(m_shift)] = stages;
            writeColumn(m_shift);
            m_shift = (m_shift + 1) % m_samples;
        }
        const qint64 work = part(stages.gui) + part(stages.sync) + part(stages.render) + part(stages.swap);
        // Starting from -1, even a frame whose stages are all unknown (a sum of 0) is chosen, so
        // slowest is set whenever taken is above 0. Of equal frames the earlier one stays.
        if (work > slowestWork) {
            slowestWork = work;
            slowest = frame;
        }
    }
    m_nextFrame = last + 1;
    if (!taken)
        return;
    m_frameCount += taken;

    static const char *const names[] = {"GUI", "sync", "render", "swap"};
    const qint64 times[] = {slowest->gui(), slowest->sync(), slowest->render(), slowest->swap()};
    int largest = 0;
    // The raw times are compared, so an unknown stage at -1 loses even to a measured 0; on a tie
    // the earlier stage keeps its place.
    for (int i = 1; i < 4; ++i) {
        if (times[i] > times[largest])
            largest = i;
    }
    const QString name = QLatin1String(names[largest]);
    const qreal time = part(times[largest]) / 1e6;
    const bool late = FrameStages::isLate(*slowest, budgetNs);
    const bool nameDiffers = name != m_largestStage;
    const bool timeDiffers = time != m_largestStageTime;
    const bool lateDiffers = late != m_late;
    // All three fields are stored before the first signal, so a handler that reads several
    // properties sees values of the same frame.
    m_largestStage = name;
    m_largestStageTime = time;
    m_late = late;

    Q_EMIT imageChanged();
    Q_EMIT shiftChanged();
    Q_EMIT frameCountChanged();
    if (nameDiffers)
        Q_EMIT largestStageChanged();
    if (timeDiffers)
        Q_EMIT largestStageTimeChanged();
    if (lateDiffers)
        Q_EMIT lateChanged();
}

void TVXStageTimes::writeColumn(int index)
{
    const Column &column = m_columns[size_t(index)];
    const qreal scale = 255.0 / (m_range * 1e6);
    // The limit is applied before the conversion to int, so a very long stage cannot overflow it.
    // With a range of 51 ms, a stage of 10 ms gives 50.
    const auto level = [scale](qint64 ns) { return ns > 0 ? int(qMin<qreal>(255, std::round(ns * scale))) : 0; };
    // Writing detaches the image from copies handed out earlier: once per present() at most.
    reinterpret_cast<QRgb *>(m_image.scanLine(0))[index] = qRgb(level(column.gui), level(column.sync), level(column.render));
    reinterpret_cast<QRgb *>(m_image.scanLine(1))[index] = qRgb(level(column.swap), 0, 0);
}

void TVXStageTimes::rewriteImage()
{
    if (m_image.width() != m_samples)
        m_image = QImage(m_samples, 2, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so each column must be written, including those without a
    // frame.
    for (int i = 0; i < m_samples; ++i)
        writeColumn(i);
}
