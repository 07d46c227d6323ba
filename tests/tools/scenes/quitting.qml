import QtQuick 2.15

// Quits through the QML engine after a while.
Rectangle {
    width: 400
    height: 300
    Timer {
        interval: 400
        running: true
        onTriggered: Qt.quit()
    }
}
