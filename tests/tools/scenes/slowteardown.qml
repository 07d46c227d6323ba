import QtQuick 2.15

// A scene whose destruction keeps its GUI thread busy long after the run has ended.
Rectangle {
    width: 200
    height: 200
    color: "steelblue"
    Component.onDestruction: {
        var end = Date.now() + 30000;
        while (Date.now() < end) {}
    }
}
