import QtQuick 2.15
import QtQuick.Window 2.15

// Closes itself, as a user would, once it has been shown for a while.
Window {
    id: window
    width: 400
    height: 300
    color: "#202020"

    Timer {
        interval: 600
        running: window.visible
        onTriggered: window.close()
    }
}
