import QtQuick 2.15
import QtQuick.Window 2.15

// Once shown, it moves for half a second, then stands still.
Rectangle {
    id: root
    width: 320
    height: 240
    color: "#202020"

    Rectangle {
        x: 240
        y: 160
        width: 40
        height: 40
        color: "#808080"
        NumberAnimation on rotation {
            from: 0
            to: 360
            duration: 500
            running: root.Window.visibility !== Window.Hidden
        }
    }
}
