#ifndef TVX_GLYPHTEXT_H
#define TVX_GLYPHTEXT_H

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtQuick/QQuickItem>

#include <atomic>
#include <vector>

#include "glyphmaterial.h"

struct TVXGlyphStyle;

// One line of text drawn from the overlay's prerendered glyphs (printable ASCII and the en
// dash, in the few sizes and weights the overlay uses), so that the overlay loads no font of
// its own. Other characters are drawn as "?".
class TVXGlyphText : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // The colours of the first words, one each; the words after them are in `color`.
    Q_PROPERTY(QVariantList wordColors READ wordColors WRITE setWordColors NOTIFY wordColorsChanged)
    // The nearest of the prerendered sizes in that weight is scaled to it.
    Q_PROPERTY(int pixelSize READ pixelSize WRITE setPixelSize NOTIFY pixelSizeChanged)
    Q_PROPERTY(bool bold READ bold WRITE setBold NOTIFY boldChanged)
    // Whether text wider than the item is drawn smaller to fit, down to minimumPixelSize.
    Q_PROPERTY(bool fit READ fit WRITE setFit NOTIFY fitChanged)
    Q_PROPERTY(int minimumPixelSize READ minimumPixelSize WRITE setMinimumPixelSize NOTIFY minimumPixelSizeChanged)
    // The width the text takes, after fitting.
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY contentWidthChanged)
    // A texture provider of GlyphAtlas.image (a TextureFromImage in the same window).
    Q_PROPERTY(QQuickItem *atlas READ atlas WRITE setAtlas NOTIFY atlasChanged)

public:
    explicit TVXGlyphText(QQuickItem *parent = nullptr);
    ~TVXGlyphText() override;

    QString text() const { return m_text; }
    QColor color() const { return m_color; }
    QVariantList wordColors() const { return m_wordColors; }
    int pixelSize() const { return m_pixelSize; }
    bool bold() const { return m_bold; }
    bool fit() const { return m_fit; }
    int minimumPixelSize() const { return m_minimumPixelSize; }
    qreal contentWidth() const { return m_contentWidth; }
    QQuickItem *atlas() const { return m_atlas; }

    void setText(const QString &text);
    void setColor(const QColor &color);
    void setWordColors(const QVariantList &colors);
    void setPixelSize(int pixelSize);
    void setBold(bool bold);
    void setFit(bool fit);
    void setMinimumPixelSize(int pixelSize);
    void setAtlas(QQuickItem *atlas);

Q_SIGNALS:
    void textChanged();
    void colorChanged();
    void wordColorsChanged();
    void pixelSizeChanged();
    void boldChanged();
    void fitChanged();
    void minimumPixelSizeChanged();
    void contentWidthChanged();
    void atlasChanged();

protected:
    void geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    Q_DISABLE_COPY(TVXGlyphText)

    const TVXGlyphStyle &style() const;
    // Lays the text out again and hands the glyphs to the thread that renders.
    void layout();

    QString m_text;
    QColor m_color = Qt::black;
    QVariantList m_wordColors;
    int m_pixelSize = 11;
    bool m_bold = false;
    bool m_fit = false;
    int m_minimumPixelSize = 5;
    qreal m_contentWidth = 0;
    QPointer<QQuickItem> m_atlas;

    // What the thread that renders reads, only while the GUI thread waits for it. Qt orders
    // the two with a wait ThreadSanitizer cannot see, so the GUI thread releases the flag after
    // writing and acquires it before writing again, and the other side the reverse.
    std::vector<TVXGlyphMaterial::Vertex> m_vertices;
    QQuickItem *m_renderAtlas = nullptr;
    std::atomic<bool> m_verticesChanged{false};
};

#endif
