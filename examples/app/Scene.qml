import QtQuick 2.15

// The application's own scene: forty squares turning at different speeds.
Rectangle {
    width: 640; height: 400
    color: "#202830"

    Repeater {
        model: 40
        Rectangle {
            width: 60; height: 60; radius: 8
            color: Qt.hsla(index / 40, 0.6, 0.5, 1)
            x: (index % 10) * 62 + 10
            y: Math.floor(index / 10) * 62 + 140
            RotationAnimation on rotation { from: 0; to: 360; duration: 2000 + index * 50; loops: Animation.Infinite }
        }
    }
}
