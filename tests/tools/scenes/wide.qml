import QtQuick 2.15

// A scene wide enough for the overlay's full layout.
Rectangle {
    width: 640
    height: 360
    color: "#202020"

    Rectangle {
        x: 560
        y: 280
        width: 40
        height: 40
        color: "#808080"
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }
}
