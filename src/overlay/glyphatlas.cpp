#include "glyphatlas.h"

#include "glyphatlasdata_p.h"

TVXGlyphAtlas::TVXGlyphAtlas(QObject *parent)
    : QObject(parent)
{
}

TVXGlyphAtlas::~TVXGlyphAtlas() = default;

QImage TVXGlyphAtlas::image()
{
    // Read-only over the constant pixels: QImage copies them only if someone writes.
    static const QImage atlas(TVXGlyphAtlasData::pixels, TVXGlyphAtlasData::width, TVXGlyphAtlasData::height,
                              TVXGlyphAtlasData::width, QImage::Format_Alpha8);
    return atlas;
}
