import QtQuick 2.15
import QtQuick.Window 2.15

// A root that is no item but makes its own windows: one stays hidden, the other is shown.
QtObject {
    property var hidden: Window {
        title: "hidden window"
        width: 200
        height: 150
        color: "#800000"
    }

    property var shown: Window {
        title: "shown window"
        width: 360
        height: 260
        color: "#202020"
        visible: true

        Rectangle {
            x: 300
            y: 200
            width: 40
            height: 40
            color: "#808080"
            NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
        }
    }
}
