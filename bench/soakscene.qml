import QtQuick 2.15

// Little to draw, so that the run goes at the highest frame rate it can.
Rectangle {
    width: 320
    height: 240
    color: "#1d2126"

    Rectangle {
        width: 40
        height: 40
        color: "#4fa3e0"
        NumberAnimation on x { from: 0; to: 280; duration: 2000; loops: Animation.Infinite }
    }
}
