#ifndef TVX_GLYPHATLAS_H
#define TVX_GLYPHATLAS_H

#include <QtCore/QObject>
#include <QtGui/QImage>

// The overlay's prerendered glyphs as an image, for a TextureFromImage that its GlyphText
// items draw from: one texture for all of a window's labels. A singleton of the overlay's plugin.
class TVXGlyphAtlas : public QObject
{
    Q_OBJECT
    // Format_Alpha8: each glyph's coverage. The same image, never copied, for every caller.
    Q_PROPERTY(QImage image READ image CONSTANT)

public:
    explicit TVXGlyphAtlas(QObject *parent = nullptr);
    ~TVXGlyphAtlas() override;

    static QImage image();

private:
    Q_DISABLE_COPY(TVXGlyphAtlas)
};

#endif
