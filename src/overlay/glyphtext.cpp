// The item belongs to the GUI thread, which lays the text out into vertices whenever what it
// shows changes; the thread that renders copies them into its node in updatePaintNode(), while
// the GUI thread waits (see m_verticesChanged).
#include "glyphtext.h"

#include "glyphatlasdata_p.h"

#include <QtQuick/QSGGeometryNode>
#include <QtQuick/QSGTextureProvider>

#include <cmath>
#include <cstring>
#include <limits>

TVXGlyphText::TVXGlyphText(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode().
    setFlag(ItemHasContents, true);
    m_verticesChanged.store(false, std::memory_order_release);
    // Even an empty text needs a layout: it gives the item its implicit height of one line.
    layout();
}

TVXGlyphText::~TVXGlyphText()
{
    // After the rendering thread's last read: the vertices go.
    (void)m_verticesChanged.load(std::memory_order_acquire);
}

void TVXGlyphText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    layout();
    Q_EMIT textChanged();
}

void TVXGlyphText::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    // The colour is stored in each vertex, not in the material, so a new one means new vertices.
    layout();
    Q_EMIT colorChanged();
}

void TVXGlyphText::setWordColors(const QVariantList &colors)
{
    if (colors == m_wordColors)
        return;
    m_wordColors = colors;
    layout();
    Q_EMIT wordColorsChanged();
}

void TVXGlyphText::setPixelSize(int pixelSize)
{
    // layout() divides by the size when fitting, so zero and negative sizes are refused and the
    // old one stays.
    if (pixelSize == m_pixelSize || pixelSize <= 0)
        return;
    m_pixelSize = pixelSize;
    layout();
    Q_EMIT pixelSizeChanged();
}

void TVXGlyphText::setBold(bool bold)
{
    if (bold == m_bold)
        return;
    m_bold = bold;
    layout();
    Q_EMIT boldChanged();
}

void TVXGlyphText::setFit(bool fit)
{
    if (fit == m_fit)
        return;
    m_fit = fit;
    layout();
    Q_EMIT fitChanged();
}

void TVXGlyphText::setMinimumPixelSize(int pixelSize)
{
    if (pixelSize == m_minimumPixelSize || pixelSize <= 0)
        return;
    m_minimumPixelSize = pixelSize;
    layout();
    Q_EMIT minimumPixelSizeChanged();
}

void TVXGlyphText::setAtlas(QQuickItem *atlas)
{
    if (atlas == m_atlas)
        return;
    if (m_atlas)
        disconnect(m_atlas, &QObject::destroyed, this, nullptr);
    m_atlas = atlas;
    // Its provider goes with it: the node must not keep its texture.
    if (atlas)
        connect(atlas, &QObject::destroyed, this, [this] { setAtlas(nullptr); });
    layout();
    Q_EMIT atlasChanged();
}

void TVXGlyphText::geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChanged(newGeometry, oldGeometry);
    // Only fitting depends on the item's width; otherwise the text keeps its scale whatever the
    // geometry.
    if (m_fit && newGeometry.width() != oldGeometry.width())
        layout();
}

// Weight comes before size: the first style of the wanted weight replaces any other, and after
// that only a strictly nearer size of that weight does. For 13 bold among 11 regular, 11 bold and
// 14 bold, the choice moves through them in that order and ends at 14 bold. If no style has the
// weight, the nearest size of the other is used. At least one style must exist.
const TVXGlyphStyle &TVXGlyphText::style() const
{
    const TVXGlyphStyle *best = &TVXGlyphAtlasData::styles[0];
    bool weightFound = false;
    for (int i = 0; i < TVXGlyphAtlasData::styleCount; ++i) {
        const TVXGlyphStyle &style = TVXGlyphAtlasData::styles[i];
        const bool weight = style.bold == m_bold;
        if ((weight && !weightFound)
                || (weight == weightFound && std::abs(style.pixelSize - m_pixelSize) < std::abs(best->pixelSize - m_pixelSize))) {
            best = &style;
            weightFound = weight;
        }
    }
    return *best;
}

void TVXGlyphText::layout()
{
    const TVXGlyphStyle &style = this->style();
    // Never null, since "?" is within printable ASCII, so glyphOf() always returns a glyph.
    const TVXGlyph *fallback = style.glyph(QLatin1Char('?'));
    const auto glyphOf = [&style, fallback](QChar c) {
        const TVXGlyph *glyph = style.glyph(c);
        return glyph ? glyph : fallback;
    };
    float advance = 0;
    for (QChar c : qAsConst(m_text))
        advance += glyphOf(c)->advance;
    const qreal sizeScale = qreal(m_pixelSize) / qreal(style.pixelSize);
    const qreal natural = qreal(advance) * sizeScale;
    // Can resize an item that has no explicit width and, with fit on, re-enter this method through
    // geometryChanged(). It therefore comes before the vertices are touched and before width() is
    // read.
    setImplicitSize(natural, std::ceil(qreal(style.lineHeight) * sizeScale));
    // With pixelSize 10, a minimum of 5 and a natural width of 200, an item 150 wide scales by a
    // further 0.75. One 80 wide would need 0.4 but stops at 0.5, leaving the text 100 wide and
    // overflowing.
    qreal scale = sizeScale;
    if (m_fit && width() > 0 && natural > width())
        scale *= qMax(qreal(m_minimumPixelSize) / qreal(m_pixelSize), width() / natural);
    const qreal contentWidth = qreal(advance) * scale;

    // After the rendering thread's last read of the vertices.
    (void)m_verticesChanged.load(std::memory_order_acquire);
    m_vertices.clear();
    const float width = float(TVXGlyphAtlasData::width);
    const float height = float(TVXGlyphAtlasData::height);
    const float baseline = std::round(style.ascent);
    const float s = float(scale);
    // Keeps its fraction and is rounded only where a glyph is placed, so errors do not add up:
    // advances of 6.4 place glyphs at 0, 6, 13 and 19.
    float pen = 0;
    // Goes up at the first character after a run of spaces, so repeated or leading spaces do not
    // use up an entry of m_wordColors.
    int word = -1;
    bool space = true;
    // At most as many glyphs as 16-bit indices reach.
    const int glyphs = qMin(m_text.size(), int(std::numeric_limits<quint16>::max() / 4));
    for (int i = 0; i < glyphs; ++i) {
        const QChar c = m_text.at(i);
        if (c.isSpace()) {
            space = true;
        } else if (space) {
            ++word;
            space = false;
        }
        const TVXGlyph *glyph = glyphOf(c);
        // A glyph without ink adds no quad but still moves the pen.
        if (glyph->width > 0) {
            // The word is still -1 for a leading space character that the image lacks, such as a
            // tab, which is drawn as "?" in m_color.
            const QColor colour = word >= 0 && word < m_wordColors.size() ? m_wordColors.at(word).value<QColor>() : m_color;
            const float alpha = float(colour.alphaF());
            const auto channel = [alpha](qreal value) { return static_cast<unsigned char>(std::lround(value * alpha * 255)); };
            const unsigned char r = channel(colour.redF()), g = channel(colour.greenF()), b = channel(colour.blueF());
            const unsigned char a = static_cast<unsigned char>(std::lround(alpha * 255));
            // Whole pixels at the prerendered size, as the glyphs were drawn.
            const float x0 = (std::round(pen) + glyph->left) * s;
            const float y0 = (baseline + glyph->top) * s;
            const float x1 = x0 + glyph->width * s;
            const float y1 = y0 + glyph->height * s;
            const float u0 = glyph->x / width, v0 = glyph->y / height;
            const float u1 = (glyph->x + glyph->width) / width, v1 = (glyph->y + glyph->height) / height;
            m_vertices.push_back({x0, y0, u0, v0, r, g, b, a});
            m_vertices.push_back({x1, y0, u1, v0, r, g, b, a});
            m_vertices.push_back({x0, y1, u0, v1, r, g, b, a});
            m_vertices.push_back({x1, y1, u1, v1, r, g, b, a});
        }
        pen += glyph->advance;
    }
    m_renderAtlas = m_atlas.data();
    // Stored once the vertices and m_renderAtlas are complete, as the release publishes them to
    // updatePaintNode().
    m_verticesChanged.store(true, std::memory_order_release);
    update();

    // Signalled last, when the layout is complete, because a handler may set a property and so run
    // layout() again.
    if (contentWidth != m_contentWidth) {
        m_contentWidth = contentWidth;
        Q_EMIT contentWidthChanged();
    }
}

QSGNode *TVXGlyphText::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(oldNode);
    const bool changed = m_verticesChanged.load(std::memory_order_acquire);
    QSGTextureProvider *provider = m_renderAtlas && m_renderAtlas->isTextureProvider() ? m_renderAtlas->textureProvider() : nullptr;
    QSGTexture *texture = provider ? provider->texture() : nullptr;
    // Nothing to draw: the old node goes, and returning null tells the scene graph so. Clearing
    // the flag loses no change, because a node created later is filled regardless of it.
    if (!texture || m_vertices.empty()) {
        m_verticesChanged.store(false, std::memory_order_release);
        delete node;
        return nullptr;
    }
    bool fill = changed;
    if (!node) {
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(TVXGlyphMaterial::attributes(), 0, 0, QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        // The node owns its geometry and material, so deleting it above frees both.
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new TVXGlyphMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
        fill = true;
    }
    if (fill) {
        QSGGeometry *geometry = node->geometry();
        const int quads = int(m_vertices.size() / 4);
        // Four vertices and six indices a quad: 2 glyphs take 8 and 12. The glyph limit in
        // layout(), 16383, keeps the highest index at 65531, within quint16.
        geometry->allocate(quads * 4, quads * 6);
        std::memcpy(geometry->vertexData(), m_vertices.data(), m_vertices.size() * sizeof(TVXGlyphMaterial::Vertex));
        quint16 *indices = geometry->indexDataAsUShort();
        for (int q = 0; q < quads; ++q) {
            const auto first = quint16(q * 4);
            // Two triangles that share the diagonal from top right to bottom left; the second quad
            // gets 4, 5, 6 and 5, 7, 6.
            const quint16 quad[] = {first, quint16(first + 1), quint16(first + 2), quint16(first + 1), quint16(first + 3), quint16(first + 2)};
            std::memcpy(indices + q * 6, quad, sizeof quad);
        }
        // The renderer may keep its own copy of the geometry and takes up the new one only when
        // told.
        node->markDirty(QSGNode::DirtyGeometry);
    }
    auto *material = static_cast<TVXGlyphMaterial *>(node->material());
    // Checked on every call, since the provider can offer another texture while the text stays the
    // same.
    if (material->texture() != texture) {
        material->setTexture(texture);
        node->markDirty(QSGNode::DirtyMaterial);
    }
    if (changed)
        m_verticesChanged.store(false, std::memory_order_release);
    return node;
}
