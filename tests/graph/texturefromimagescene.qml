import QtQuick 2.15
import TvxTest 1.0

// A texture item drawn by a shader effect, one block of columns per texel.
Rectangle {
    width: 64
    height: 16
    color: "black"

    property alias texture: texture
    property alias effect: effect

    TextureFromImage {
        id: texture
    }

    ShaderEffect {
        id: effect
        anchors.fill: parent

        property variant source: texture
        // Width of the image in texels.
        property real texels: 1
        // Moves every sample this many texture widths to the right.
        property real offset: 0

        // Samples texel centres, so that filtering never mixes neighbours.
        fragmentShader: "
            uniform sampler2D source;
            uniform highp float texels;
            uniform highp float offset;
            uniform lowp float qt_Opacity;
            varying highp vec2 qt_TexCoord0;
            void main() {
                highp float x = (floor(qt_TexCoord0.x * texels) + 0.5) / texels + offset;
                gl_FragColor = texture2D(source, vec2(x, 0.5)) * qt_Opacity;
            }"
    }
}
