import QtQuick 2.15

Rectangle {
    width: 320; height: 240
    color: "#203040"
    Rectangle {
        width: 40; height: 40; x: 200; y: 160
        color: "white"
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }
}
