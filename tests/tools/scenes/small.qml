import QtQuick 2.15

// A scene in a window narrower than the overlay's usual size.
Rectangle {
    width: 150
    height: 110
    color: "#202020"

    Rectangle {
        anchors.centerIn: parent
        width: 20
        height: 20
        color: "#808080"
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }
}
