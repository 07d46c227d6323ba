import QtQuick 2.15

// A fragment shader that works hard on every pixel, changing from frame to frame: every frame
// costs the renderer more than a 60 Hz budget.
Item {
    width: 640
    height: 480

    ShaderEffect {
        anchors.fill: parent
        property real time: 0
        NumberAnimation on time { from: 0; to: 6.2832; duration: 2000; loops: Animation.Infinite }
        fragmentShader: "
            uniform lowp float qt_Opacity;
            uniform highp float time;
            varying highp vec2 qt_TexCoord0;
            void main() {
                highp vec2 p = qt_TexCoord0 * 6.0;
                highp float v = 0.0;
                for (int i = 1; i < 480; ++i)
                    v += sin(p.x * float(i) + time) * cos(p.y * float(i) - time);
                gl_FragColor = vec4(0.5 + 0.5 * sin(v), 0.5 + 0.5 * cos(v), 0.5, 1.0) * qt_Opacity;
            }"
    }
}
