import QtQuick 2.15

// The square's shader works a few milliseconds each frame, so that the overlay's render-time
// bars stand high enough to be checked on any machine.
Rectangle {
    width: 320; height: 240
    color: "#203040"
    ShaderEffect {
        width: 40; height: 40; x: 200; y: 160
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
        property real time: 0
        NumberAnimation on time { from: 0; to: 6.2832; duration: 1000; loops: Animation.Infinite }
        fragmentShader: "
            uniform lowp float qt_Opacity;
            uniform highp float time;
            varying highp vec2 qt_TexCoord0;
            void main() {
                highp float v = 0.0;
                for (int i = 1; i < 1000; ++i)
                    v += sin(qt_TexCoord0.x * float(i) + time) * cos(qt_TexCoord0.y * float(i) - time);
                gl_FragColor = (v > 1.0e6 ? vec4(0.0) : vec4(1.0)) * qt_Opacity;
            }"
    }
}
