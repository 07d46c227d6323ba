import QtQuick 2.15

// A plain background, kept apart from the overlay's corner, and one moving item.
Rectangle {
    width: 400
    height: 300
    color: "#202020"

    Rectangle {
        x: 320
        y: 220
        width: 40
        height: 40
        color: "#808080"
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }
}
