import QtQuick 2.15

// Says when it has been running a while; with blocks set, its GUI thread then never returns.
Rectangle {
    id: root
    property bool blocks: false
    width: 400
    height: 300
    color: "#202020"

    Timer {
        interval: 400
        running: true
        onTriggered: {
            console.log("scene: running");
            while (root.blocks) {}
        }
    }
}
