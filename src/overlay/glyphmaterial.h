#ifndef TVX_GLYPHMATERIAL_H
#define TVX_GLYPHMATERIAL_H

#include <QtQuick/QSGGeometry>
#include <QtQuick/QSGMaterial>

class QSGTexture;

// Glyphs from the overlay's glyph image, each vertex in its own premultiplied colour. One small
// program for all of the overlay's labels; lives on the thread that renders.
class TVXGlyphMaterial : public QSGMaterial
{
public:
    struct Vertex
    {
        float x, y;
        float u, v;
        unsigned char r, g, b, a;
    };
    static const QSGGeometry::AttributeSet &attributes();

    TVXGlyphMaterial();
    ~TVXGlyphMaterial() override;

    QSGMaterialType *type() const override;
    QSGMaterialShader *createShader() const override;
    int compare(const QSGMaterial *other) const override;

    QSGTexture *texture() const { return m_texture; }
    // Not owned: the glyph image's texture provider keeps it.
    void setTexture(QSGTexture *texture) { m_texture = texture; }

private:
    Q_DISABLE_COPY(TVXGlyphMaterial)

    QSGTexture *m_texture = nullptr;
};

#endif
