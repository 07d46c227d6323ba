import QtQuick 2.15

// Takes half a second to start, and says when it begins.
Rectangle {
    width: 400
    height: 300
    color: "#202020"

    Component.onCompleted: {
        console.log("scene: starting");
        const end = Date.now() + 500;
        while (Date.now() < end) {}
    }
}
