import QtQuick 2.15

// It moves for a second, then stands still.
Rectangle {
    width: 320
    height: 240
    color: "#202020"

    Rectangle {
        x: 240
        y: 160
        width: 40
        height: 40
        color: "#808080"
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000 }
    }
}
