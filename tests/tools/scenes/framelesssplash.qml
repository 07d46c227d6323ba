import QtQuick 2.15
import QtQuick.Window 2.15

// A root that shows a small frameless window first, as a splash screen, and its main window a
// moment later.
QtObject {
    id: root

    property var main: Window {
        title: "main window"
        width: 380
        height: 280
        color: "#202020"

        Rectangle {
            x: 300
            y: 200
            width: 40
            height: 40
            color: "#808080"
            NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
        }
    }

    property var splash: Window {
        title: "splash"
        flags: Qt.Window | Qt.FramelessWindowHint
        width: 200
        height: 100
        color: "#800000"
        visible: true

        Timer {
            interval: 300
            running: true
            onTriggered: {
                root.splash.visible = false;
                root.main.visible = true;
            }
        }
    }
}
