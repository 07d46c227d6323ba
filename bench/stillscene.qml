import QtQuick 2.15

// A still scene: nothing animates, so once shown it draws no more frames by itself. What it
// costs is then how often it wakes and draws, not what a frame takes.
Rectangle {
    width: 800
    height: 600
    color: "#1d2b3a"

    Rectangle {
        anchors.centerIn: parent
        width: 120
        height: 120
        color: "#4cd964"
    }
    Text {
        x: 16
        y: 16
        color: "white"
        text: "A still scene"
    }
}
