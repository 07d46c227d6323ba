import QtQuick 2.15

// A scene with nothing to do but one change a second.
Rectangle {
    width: 320
    height: 240
    color: "#202830"

    Rectangle {
        id: mark
        width: 40
        height: 40
        color: "orange"
    }

    Timer {
        interval: 1000
        running: true
        repeat: true
        onTriggered: mark.x = mark.x > 0 ? 0 : 200
    }
}
