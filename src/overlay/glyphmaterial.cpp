/*
 * Draws quads whose vertices carry their own premultiplied colour, with the alpha of one shared
 * texture as coverage. The scene graph uses type() and compare() to find nodes that can be drawn
 * together, and createShader() to get the program for the type. Before drawing, updateState()
 * uploads the matrix and opacity that changed and binds the material's texture. The Vertex struct,
 * attributes() and the shader's attribute names describe one layout and must change together.
 */
#include "glyphmaterial.h"

#include <QtGui/QOpenGLShaderProgram>
#include <QtQuick/QSGMaterialShader>
#include <QtQuick/QSGTexture>

namespace {

class GlyphShader : public QSGMaterialShader
{
public:
    // The order gives the attribute locations and has to match the indices 0, 1 and 2 in
    // attributes(); the null ends the list.
    const char *const *attributeNames() const override
    {
        static const char *const names[] = {"position", "texCoord", "color", nullptr};
        return names;
    }

    void updateState(const RenderState &state, QSGMaterial *newMaterial, QSGMaterial *) override
    {
        if (state.isMatrixDirty())
            program()->setUniformValue(m_matrix, state.combinedMatrix());
        if (state.isOpacityDirty())
            program()->setUniformValue(m_opacity, state.opacity());
        if (QSGTexture *texture = static_cast<TVXGlyphMaterial *>(newMaterial)->texture()) {
            // Smooth where a label is scaled; exact where its glyphs sit on whole pixels.
            texture->setFiltering(QSGTexture::Linear);
            texture->bind();
        }
    }

protected:
    // The oldest GLSL the scene graph runs on; Qt defines the precisions away on desktop OpenGL.
    const char *vertexShader() const override
    {
        // Opacity scales all four channels, as premultiplied colour requires. Positions supply two
        // floats; OpenGL fills in z 0 and w 1.
        return "uniform highp mat4 matrix;\n"
               "uniform lowp float opacity;\n"
               "attribute highp vec4 position;\n"
               "attribute highp vec2 texCoord;\n"
               "attribute lowp vec4 color;\n"
               "varying highp vec2 glyphCoord;\n"
               "varying lowp vec4 glyphColor;\n"
               "void main() {\n"
               "    glyphCoord = texCoord;\n"
               "    glyphColor = color * opacity;\n"
               "    gl_Position = matrix * position;\n"
               "}\n";
    }

    const char *fragmentShader() const override
    {
        // Coverage scales colour and alpha alike: half coverage turns (0.5, 0, 0, 0.5) into (0.25,
        // 0, 0, 0.25).
        return "uniform sampler2D atlas;\n"
               "varying highp vec2 glyphCoord;\n"
               "varying lowp vec4 glyphColor;\n"
               "void main() {\n"
               "    gl_FragColor = glyphColor * texture2D(atlas, glyphCoord).a;\n"
               "}\n";
    }

    void initialize() override
    {
        m_matrix = program()->uniformLocation("matrix");
        m_opacity = program()->uniformLocation("opacity");
        program()->setUniformValue("atlas", 0);
    }

private:
    int m_matrix = -1;
    int m_opacity = -1;
};

} // namespace

const QSGGeometry::AttributeSet &TVXGlyphMaterial::attributes()
{
    static const QSGGeometry::Attribute attributes[] = {
        QSGGeometry::Attribute::createWithAttributeType(0, 2, QSGGeometry::FloatType, QSGGeometry::PositionAttribute),
        QSGGeometry::Attribute::createWithAttributeType(1, 2, QSGGeometry::FloatType, QSGGeometry::TexCoordAttribute),
        QSGGeometry::Attribute::createWithAttributeType(2, 4, QSGGeometry::UnsignedByteType, QSGGeometry::ColorAttribute),
    };
    // The stride is 20 bytes: position at 0, texture coordinates at 8, colour bytes at 16.
    static const QSGGeometry::AttributeSet set = {3, int(sizeof(Vertex)), attributes};
    return set;
}

TVXGlyphMaterial::TVXGlyphMaterial()
{
    // Without blending, the renderer would treat the quads as opaque, and the partly covered edges
    // of glyphs would not mix with what lies behind.
    setFlag(Blending, true);
}

TVXGlyphMaterial::~TVXGlyphMaterial() = default;

QSGMaterialType *TVXGlyphMaterial::type() const
{
    // Its address identifies the material's type, so all instances must return this same object.
    static QSGMaterialType type;
    return &type;
}

QSGMaterialShader *TVXGlyphMaterial::createShader() const
{
    return new GlyphShader;
}

int TVXGlyphMaterial::compare(const QSGMaterial *other) const
{
    // The scene graph compares only materials of one type, which makes the cast valid. A result of
    // 0 means the two can share a draw call.
    const QSGTexture *texture = static_cast<const TVXGlyphMaterial *>(other)->m_texture;
    return m_texture == texture ? 0 : m_texture < texture ? -1 : 1;
}
