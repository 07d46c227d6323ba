import QtQuick 2.15

// A light animating scene: one small rectangle turning, nothing else. Each frame costs little,
// so that under the basic render loop the frames come at the screen's pace, about 16 ms apart.
Rectangle {
    width: 800
    height: 600
    color: "#1d2b3a"

    Rectangle {
        anchors.centerIn: parent
        width: 120
        height: 120
        color: "#4cd964"
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 4000
            loops: Animation.Infinite
        }
    }
}
