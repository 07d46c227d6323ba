// Writes src/overlay/glyphatlasdata.cpp: the overlay's glyphs, rendered once here with QPainter, and
// their metrics. Run through the glyph-atlas target (QT_QPA_PLATFORM=offscreen).
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Renders printable ASCII and the en dash in each of four font styles, crops every character to
// its ink, packs the crops into one alpha image and prints image and metrics as C++ source. main()
// drives it in order: render() yields a cropped Glyph, the packing loop gives it a place, the copy
// loop fills the atlas, and the last loops print pixels and then one table per style. Characters
// are identified only by position, so the order from characters() must hold through every step.
struct Style
{
    int pixelSize;
    bool bold;
};

// The sizes and weights the overlay's labels use.
const Style styles[] = {{9, false}, {11, false}, {11, true}, {18, true}};
const char family[] = "DejaVu Sans";
// Must stay a multiple of 32: the pixel rows are printed in steps of 32 bytes, here eight lines
// for each row.
const int atlasWidth = 256;

// left and top run from the pen to the ink's corner, with y downwards, so ink above the baseline
// has a negative top. x and y are the place in the atlas and stay 0 without ink.
struct Glyph
{
    QImage ink;
    float advance = 0;
    int left = 0, top = 0;
    int x = 0, y = 0;
};

// The printed tables hold no character codes, so this order is the index: 'A' (65) is at 33 and
// the en dash, last, at 95.
QString characters()
{
    QString chars;
    for (ushort c = 32; c < 127; ++c)
        chars += QChar(c);
    return chars + QChar(0x2013);
}

// The ink of `c` cut to its bounds, and where those lie from the pen on the baseline.
Glyph render(const QFont &font, QChar c)
{
    const QFontMetricsF metrics(font);
    Glyph glyph;
    glyph.advance = float(metrics.horizontalAdvance(c));
    // Room for ink on all sides of the pen: at 11 pixels the canvas is 33 by 33 with the pen at
    // (11, 22). Ink beyond the canvas would be cut off.
    const int size = font.pixelSize() * 3;
    const QPoint origin(font.pixelSize(), 2 * font.pixelSize());
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which the search for ink would take for a glyph.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(origin, QString(c));
    }
    // Starts inside out, so the first inked pixel sets all four bounds and right stays -1 when
    // there is none.
    int left = size, top = size, right = -1, bottom = -1;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    if (right < 0)
        return glyph; // a space
    // The bounds are inclusive, hence the + 1: columns 12 to 17 are 6 wide.
    glyph.ink = image.copy(left, top, right - left + 1, bottom - top + 1);
    glyph.left = left - origin.x();
    glyph.top = top - origin.y();
    return glyph;
}

// The height of one line of text in `font`, as a Text item lays it out.
qreal lineHeight(const QFont &font)
{
    QTextLayout layout(QStringLiteral("0"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.height();
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the argument check because it takes Qt's own options, such as -platform, out of
    // argc; fonts need it too.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const QString chars = characters();
    std::vector<std::vector<Glyph>> glyphs;
    // Packed in rows, a pixel of space around each so that filtering never reaches a neighbour.
    int x = 1, y = 1, rowHeight = 0;
    // The packing position carries on from style to style, so one atlas row may hold glyphs of two
    // sizes.
    for (const Style &style : styles) {
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(style.pixelSize);
        font.setBold(style.bold);
        std::vector<Glyph> row;
        for (QChar c : chars) {
            Glyph glyph = render(font, c);
            if (!glyph.ink.isNull()) {
                // The blank column on the right counts too: 8 pixels of ink fit at x = 247 (247 +
                // 8 + 1 = 256), but at 248 they start a new row.
                if (x + glyph.ink.width() + 1 > atlasWidth) {
                    x = 1;
                    y += rowHeight + 1;
                    rowHeight = 0;
                }
                glyph.x = x;
                glyph.y = y;
                x += glyph.ink.width() + 1;
                rowHeight = qMax(rowHeight, glyph.ink.height());
            }
            // Glyphs without ink are kept too, or the later ones would shift to a wrong index.
            row.push_back(glyph);
        }
        glyphs.push_back(row);
    }
    const int atlasHeight = y + rowHeight + 1;
    QImage atlas(atlasWidth, atlasHeight, QImage::Format_Alpha8);
    atlas.fill(0);
    for (const auto &row : glyphs) {
        for (const Glyph &glyph : row) {
            // A null image has height 0, so a space copies nothing.
            for (int gy = 0; gy < glyph.ink.height(); ++gy) {
                for (int gx = 0; gx < glyph.ink.width(); ++gx)
                    atlas.scanLine(glyph.y + gy)[glyph.x + gx] = uchar(qAlpha(glyph.ink.pixel(gx, gy)));
            }
        }
    }

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    QTextStream out(&file);
    out << "// Made by tools/glyphatlas from " << family << "; not to be edited by hand.\n"
        << "#include \"glyphatlasdata_p.h\"\n\n"
        << "const int TVXGlyphAtlasData::width = " << atlasWidth << ";\n"
        << "const int TVXGlyphAtlasData::height = " << atlasHeight << ";\n"
        << "const int TVXGlyphAtlasData::styleCount = " << int(sizeof styles / sizeof *styles) << ";\n\n"
        << "const unsigned char TVXGlyphAtlasData::pixels[] = {\n";
    for (int row = 0; row < atlasHeight; ++row) {
        const uchar *line = atlas.constScanLine(row);
        for (int col = 0; col < atlasWidth; col += 32) {
            out << "   ";
            for (int i = col; i < col + 32; ++i)
                out << ' ' << int(line[i]) << ',';
            out << '\n';
        }
    }
    out << "};\n\n"
        << "const TVXGlyphStyle TVXGlyphAtlasData::styles[] = {\n";
    // The font is set up just as for rendering; if the two differed, the metrics would not fit the
    // pixels.
    for (size_t s = 0; s < glyphs.size(); ++s) {
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(styles[s].pixelSize);
        font.setBold(styles[s].bold);
        const QFontMetricsF metrics(font);
        // Fixed decimals ensure a point in each number, without which the f suffix would not
        // compile.
        out << "    {" << styles[s].pixelSize << ", " << (styles[s].bold ? "true" : "false") << ", "
            << QString::number(metrics.ascent(), 'f', 3) << "f, " << QString::number(lineHeight(font), 'f', 3) << "f, {\n";
        for (const Glyph &glyph : glyphs[s]) {
            out << "        {" << QString::number(glyph.advance, 'f', 4) << "f, " << glyph.x << ", " << glyph.y << ", "
                << glyph.ink.width() << ", " << glyph.ink.height() << ", " << glyph.left << ", " << glyph.top << "},\n";
        }
        out << "    }},\n";
    }
    out << "};\n";
    return 0;
}
