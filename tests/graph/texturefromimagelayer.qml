import QtQuick 2.15
import TvxTest 1.0

// A texture item with a child, drawn by a shader effect over it; with `layered` the item is
// rendered into a layer, child and all.
Rectangle {
    width: 64
    height: 16
    color: "black"

    property alias texture: texture
    property bool layered: false

    TextureFromImage {
        id: texture
        anchors.fill: parent
        layer.enabled: parent.layered

        // The left half only.
        Rectangle {
            width: parent.width / 2
            height: parent.height
            color: "#00ff00"
        }
    }

    ShaderEffect {
        anchors.fill: parent
        blending: false

        property variant source: texture

        fragmentShader: "
            uniform sampler2D source;
            varying highp vec2 qt_TexCoord0;
            void main() {
                gl_FragColor = vec4(texture2D(source, qt_TexCoord0).rgb, 1.0);
            }"
    }
}
