import QtQuick 2.15

// A light animated scene whose GUI thread is busy in JavaScript for 100 ms every 20th frame
// or so (every 333 ms); `blocked` is emitted as each busy spell ends.
Item {
    id: root
    width: 320
    height: 240

    signal blocked()

    Rectangle {
        width: 80
        height: 80
        anchors.centerIn: parent
        color: "steelblue"
        NumberAnimation on rotation { from: 0; to: 360; duration: 2000; loops: Animation.Infinite }
    }

    Timer {
        interval: 333
        running: true
        repeat: true
        onTriggered: {
            const end = Date.now() + 100;
            while (Date.now() < end) {}
            root.blocked();
        }
    }
}
