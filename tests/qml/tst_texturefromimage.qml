import QtQuick 2.15
import QtTest 1.2
import Talvor.PerformanceMetrics 1.0

// A graph model's image, bound to a TextureFromImage, drawn by a shader effect.
Item {
    id: root
    width: 64
    height: 8

    RenderingTimes {
        id: frames
        samples: 8
    }

    TextureFromImage {
        id: graph
        image: frames.graphModel.image
    }

    ShaderEffect {
        id: effect
        anchors.fill: parent
        // The graph's pixels carry the value in their fourth byte too; opaque output keeps
        // the drawing independent of what the texture makes of it.
        blending: false

        property variant source: graph
        property real samples: frames.graphModel.samples

        // One block of columns per graph pixel, read at its centre, the value as grey.
        fragmentShader: "
            uniform sampler2D source;
            uniform highp float samples;
            varying highp vec2 qt_TexCoord0;
            void main() {
                highp float x = (floor(qt_TexCoord0.x * samples) + 0.5) / samples;
                gl_FragColor = vec4(texture2D(source, vec2(x, 0.5)).rrr, 1.0);
            }"
    }

    TestCase {
        name: "TextureFromImage"
        when: windowShown

        function drawnByte(image, pixel) {
            return image.red(Math.floor((pixel + 0.5) * image.width / frames.samples), image.height / 2)
        }

        function anyPixelDrawn() {
            var image = grabImage(effect)
            for (var i = 0; i < frames.samples; ++i) {
                if (drawnByte(image, i) !== 0)
                    return true
            }
            return false
        }

        function test_graphReachesShader() {
            // The graph starts with every pixel 0, so a lit pixel is one the model appended.
            tryVerify(anyPixelDrawn, 5000, "appended render times reach the shader")

            // Out of the window the item measures nothing more, so the graph stays as it is.
            frames.parent = null
            wait(100)
            var image = grabImage(effect)
            var model = frames.graphModel
            var newest = (model.shift + model.samples - 1) % model.samples
            compare(drawnByte(image, newest), ((model.currentValue % 256) + 256) % 256,
                    "the newest pixel holds the last value")
        }
    }
}
