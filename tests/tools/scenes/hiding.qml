import QtQuick 2.15
import QtQuick.Window 2.15

// Hides its own window after a while.
Window {
    id: window
    width: 400
    height: 300
    color: "#202020"

    Timer {
        interval: 400
        running: window.visible
        onTriggered: window.visible = false
    }
}
