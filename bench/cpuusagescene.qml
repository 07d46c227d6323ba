import QtQuick 2.15
import Bench.PerformanceMetrics 1.0

// A CPU usage graph drawn as an overlay draws it (texture, shader reading from `shift`, the
// current value as text) beside a spinner that keeps frames coming while `busy` is set.
Rectangle {
    id: root
    width: 400
    height: 160
    color: "black"

    property bool busy: false
    property bool showGraph: true
    property alias cpuUsage: cpu

    CpuUsage {
        id: cpu
    }

    Loader {
        active: root.showGraph
        sourceComponent: Item {
            TextureFromImage {
                id: graphTexture
                width: 1
                height: 1
                image: cpu.graphModel.image
            }

            ShaderEffect {
                y: 20
                width: 300
                height: 100
                property variant source: graphTexture
                property real shift: cpu.graphModel.shift / cpu.graphModel.samples
                fragmentShader: "
                    varying highp vec2 qt_TexCoord0;
                    uniform sampler2D source;
                    uniform highp float shift;
                    uniform lowp float qt_Opacity;
                    void main() {
                        highp float value = texture2D(source, vec2(qt_TexCoord0.x + shift, 0.5)).r;
                        gl_FragColor = vec4(step(1.0 - qt_TexCoord0.y, value)) * qt_Opacity;
                    }"
            }

            Text {
                x: 310
                y: 20
                color: "white"
                text: cpu.graphModel.currentValue + " %"
            }
        }
    }

    Rectangle {
        x: 320
        y: 80
        width: 40
        height: 40
        color: "tomato"
        RotationAnimation on rotation {
            running: root.busy
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
