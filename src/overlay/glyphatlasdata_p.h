#ifndef TVX_GLYPHATLASDATA_P_H
#define TVX_GLYPHATLASDATA_P_H

#include <QtCore/QChar>
#include <QtCore/qglobal.h>

// The overlay's labels are drawn from one small image of prerendered glyphs, so that it loads
// no font, shaper or glyph cache of its own into the program it measures. The image and its
// tables are made by tools/glyphatlas (glyphatlasdata.cpp is its output).

// One glyph: its ink in the image, and where that ink sits from the pen on the baseline.
struct TVXGlyph
{
    float advance;
    qint16 x, y;
    quint8 width, height;
    qint8 left, top;
};

// One face and size: printable ASCII, then the en dash.
struct TVXGlyphStyle
{
    int pixelSize;
    bool bold;
    // Pixels from the top of a line to its baseline, and the line's height.
    float ascent;
    float lineHeight;
    TVXGlyph glyphs[96];

    // The glyph of `c`; null for a character the image does not hold.
    const TVXGlyph *glyph(QChar c) const
    {
        const ushort u = c.unicode();
        if (u >= 32 && u < 127)
            return &glyphs[u - 32];
        return u == 0x2013 ? &glyphs[95] : nullptr;
    }
};

struct TVXGlyphAtlasData
{
    static const int width;
    static const int height;
    // Coverage, one byte a pixel, row after row.
    static const unsigned char pixels[];
    static const int styleCount;
    static const TVXGlyphStyle styles[];
};

#endif
