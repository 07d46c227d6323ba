import QtQuick 2.15

// Never finishes starting: its GUI thread never reaches the event loop.
Rectangle {
    width: 400
    height: 300
    Component.onCompleted: {
        console.log("scene: starting");
        while (true) {}
    }
}
