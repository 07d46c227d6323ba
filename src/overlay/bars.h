#ifndef TVX_BARS_H
#define TVX_BARS_H

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>

#include <atomic>
#include <vector>

#include "glyphmaterial.h"

// A graph model's ring image drawn as bars, the oldest sample at the left edge, with the
// overlay's labels' material: the graphs and the labels share one program and one texture, and
// often one draw call. Laid out again only when something it shows changes.
class TVXBars : public QQuickItem
{
    Q_OBJECT
    // One pixel high; a pixel's red byte is its value (modulo 256).
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    // The pixel of the oldest sample.
    Q_PROPERTY(int shift READ shift WRITE setShift NOTIFY shiftChanged)
    // Pixels of the image that the graph shows, at least 1.
    Q_PROPERTY(int samples READ samples WRITE setSamples NOTIFY samplesChanged)
    // The value at the full height; above 0.
    Q_PROPERTY(qreal range READ range WRITE setRange NOTIFY rangeChanged)
    // Values above it are drawn in warningColor, and a line one pixel high marks it; negative for neither.
    Q_PROPERTY(qreal budget READ budget WRITE setBudget NOTIFY budgetChanged)
    Q_PROPERTY(QColor barColor READ barColor WRITE setBarColor NOTIFY barColorChanged)
    Q_PROPERTY(QColor warningColor READ warningColor WRITE setWarningColor NOTIFY warningColorChanged)
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY lineColorChanged)
    // A texture provider of GlyphAtlas.image (a TextureFromImage in the same window).
    Q_PROPERTY(QQuickItem *atlas READ atlas WRITE setAtlas NOTIFY atlasChanged)

public:
    explicit TVXBars(QQuickItem *parent = nullptr);
    ~TVXBars() override;

    QImage image() const { return m_image; }
    int shift() const { return m_shift; }
    int samples() const { return m_samples; }
    qreal range() const { return m_range; }
    qreal budget() const { return m_budget; }
    QColor barColor() const { return m_barColor; }
    QColor warningColor() const { return m_warningColor; }
    QColor lineColor() const { return m_lineColor; }
    QQuickItem *atlas() const { return m_atlas; }

    void setImage(const QImage &image);
    void setShift(int shift);
    void setSamples(int samples);
    void setRange(qreal range);
    void setBudget(qreal budget);
    void setBarColor(const QColor &color);
    void setWarningColor(const QColor &color);
    void setLineColor(const QColor &color);
    void setAtlas(QQuickItem *atlas);

Q_SIGNALS:
    void imageChanged();
    void shiftChanged();
    void samplesChanged();
    void rangeChanged();
    void budgetChanged();
    void barColorChanged();
    void warningColorChanged();
    void lineColorChanged();
    void atlasChanged();

protected:
    void geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    Q_DISABLE_COPY(TVXBars)

    QImage m_image;
    int m_shift = 0;
    int m_samples = 1;
    qreal m_range = 100;
    qreal m_budget = -1;
    QColor m_barColor = Qt::white;
    QColor m_warningColor = Qt::white;
    QColor m_lineColor = Qt::transparent;
    QPointer<QQuickItem> m_atlas;

    // Crosses to the thread that renders as GlyphText's vertices do.
    std::vector<TVXGlyphMaterial::Vertex> m_vertices;
    QQuickItem *m_renderAtlas = nullptr;
    std::atomic<bool> m_verticesChanged{false};
};

#endif
