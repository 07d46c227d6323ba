// The item belongs to the GUI thread, which lays the bars out into vertices in updatePolish()
// when what they show changed; the thread that renders copies them into its node in
// updatePaintNode(), while the GUI thread waits (see m_verticesChanged).
#include "bars.h"

#include "glyphatlasdata_p.h"

#include <QtQuick/QSGGeometryNode>

#include <cmath>

namespace {

// Every corner gets the same texture coordinates, one point of the glyph image, so the whole
// rectangle reads one coverage value and its shape comes from the vertices alone.
TVXGlyphMaterial::Vertex vertex(float x, float y, const QColor &colour)
{
    const float u = float(TVXGlyphAtlasData::solidX) / float(TVXGlyphAtlasData::width);
    const float v = float(TVXGlyphAtlasData::solidY) / float(TVXGlyphAtlasData::height);
    // The shader expects premultiplied colour: red 255 at alpha 128 is stored as red 128, alpha
    // 128.
    const qreal alpha = colour.alphaF();
    const auto channel = [alpha](qreal value) { return static_cast<unsigned char>(std::lround(value * alpha * 255)); };
    return {x, y, u, v, channel(colour.redF()), channel(colour.greenF()), channel(colour.blueF()),
            static_cast<unsigned char>(std::lround(alpha * 255))};
}

// Corners go top left, top right, bottom left, bottom right, the order in which GlyphText's
// layout() writes a glyph's quad.
void appendRectangle(std::vector<TVXGlyphMaterial::Vertex> &vertices, float x0, float y0, float x1, float y1, const QColor &colour)
{
    vertices.push_back(vertex(x0, y0, colour));
    vertices.push_back(vertex(x1, y0, colour));
    vertices.push_back(vertex(x0, y1, colour));
    vertices.push_back(vertex(x1, y1, colour));
}

} // namespace

TVXBars::TVXBars(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    m_verticesChanged.store(false, std::memory_order_release);
}

TVXBars::~TVXBars()
{
    // After the rendering thread's last read: the vertices go.
    (void)m_verticesChanged.load(std::memory_order_acquire);
}

void TVXBars::setImage(const QImage &image)
{
    // QImage compares the pixels unless both share the same data, so an equal image costs no new
    // layout.
    if (!(image != m_image))
        return;
    m_image = image;
    // Only schedules updatePolish(), so several properties set before the next frame lead to one
    // layout.
    polish();
    Q_EMIT imageChanged();
}

void TVXBars::setShift(int shift)
{
    if (shift == m_shift)
        return;
    m_shift = shift;
    polish();
    Q_EMIT shiftChanged();
}

void TVXBars::setSamples(int samples)
{
    // updatePolish() divides by the count and takes remainders by it, so a count below 1 is
    // refused and the old one stays.
    if (samples == m_samples || samples < 1)
        return;
    m_samples = samples;
    polish();
    Q_EMIT samplesChanged();
}

void TVXBars::setRange(qreal range)
{
    // The negated test refuses NaN along with zero and negative values; updatePolish() divides by
    // the range.
    if (range == m_range || !(range > 0))
        return;
    m_range = range;
    polish();
    Q_EMIT rangeChanged();
}

void TVXBars::setBudget(qreal budget)
{
    if (budget == m_budget)
        return;
    m_budget = budget;
    polish();
    Q_EMIT budgetChanged();
}

void TVXBars::setBarColor(const QColor &color)
{
    if (color == m_barColor)
        return;
    m_barColor = color;
    polish();
    Q_EMIT barColorChanged();
}

void TVXBars::setWarningColor(const QColor &color)
{
    if (color == m_warningColor)
        return;
    m_warningColor = color;
    polish();
    Q_EMIT warningColorChanged();
}

void TVXBars::setLineColor(const QColor &color)
{
    if (color == m_lineColor)
        return;
    m_lineColor = color;
    polish();
    Q_EMIT lineColorChanged();
}

void TVXBars::setAtlas(QQuickItem *atlas)
{
    if (atlas == m_atlas)
        return;
    if (m_atlas)
        disconnect(m_atlas, &QObject::destroyed, this, nullptr);
    m_atlas = atlas;
    if (atlas)
        connect(atlas, &QObject::destroyed, this, [this] { setAtlas(nullptr); });
    polish();
    Q_EMIT atlasChanged();
}

void TVXBars::geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChanged(newGeometry, oldGeometry);
    // The vertices are in item coordinates, so a mere move leaves them valid.
    if (newGeometry.size() != oldGeometry.size())
        polish();
}

void TVXBars::updatePolish()
{
    // After the rendering thread's last read of the vertices.
    (void)m_verticesChanged.load(std::memory_order_acquire);
    m_vertices.clear();
    const float w = float(width());
    const float h = float(height());
    const int samples = m_samples;
    const bool hasBudget = m_budget >= 0;
    // Each sample one column of width / samples; neighbours of one height and colour make one bar.
    const float column = w / float(samples);
    int barStart = 0;
    float barHeight = 0;
    const QColor *barColour = nullptr;
    // Ends the current bar before column `end`. Nothing is appended ahead of the first sample,
    // while barColour is null, or for a run of zero height.
    const auto closeBar = [&](int end) {
        if (barColour && barHeight > 0)
            appendRectangle(m_vertices, barStart * column, h - barHeight, end * column, h, *barColour);
    };
    for (int c = 0; c < samples; ++c) {
        // Wraps round the ring: 5 samples with a shift of 3 read pixels 3, 4, 0, 1, 2. Pixels past
        // the image's width count as 0.
        const int index = (c + m_shift) % samples;
        const int value = index < m_image.width() && m_image.height() > 0 ? qRed(m_image.pixel(index, 0)) : 0;
        // At h 40 and range 100, a value of 25 gives 10, and 150 is clamped to 40. The colour
        // below goes by the unclamped value.
        const float height = float(qMin(qreal(value), m_range) / m_range) * h;
        const QColor *colour = hasBudget && value > m_budget ? &m_warningColor : &m_barColor;
        // Colours are compared by address, so normal and warning bars stay apart even if both
        // properties hold the same colour.
        if (height != barHeight || colour != barColour) {
            closeBar(c);
            barStart = c;
            barHeight = height;
            barColour = colour;
        }
    }
    closeBar(samples);
    // The row whose pixels' centres lie between the budget's height and the next pixel up.
    if (hasBudget && m_budget <= m_range && m_lineColor.alpha() > 0) {
        // With h 40, range 100 and budget 50, line is 20 and the row spans y 19 to 20, directly
        // above a bar of value 50.
        const float line = std::floor(float(m_budget / m_range) * h);
        appendRectangle(m_vertices, 0, h - line - 1, w, h - line, m_lineColor);
    }
    m_renderAtlas = m_atlas.data();
    // Stored after the vertices and m_renderAtlas, since the release publishes what was written
    // before it to the acquire in updatePaintNode().
    m_verticesChanged.store(true, std::memory_order_release);
    update();
}

QSGNode *TVXBars::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const bool changed = m_verticesChanged.load(std::memory_order_acquire);
    QSGNode *node = TVXGlyphMaterial::updateNode(oldNode, m_vertices, changed, TVXGlyphMaterial::atlasTexture(m_renderAtlas));
    if (changed)
        m_verticesChanged.store(false, std::memory_order_release);
    return node;
}
