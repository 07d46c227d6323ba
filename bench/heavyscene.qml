import QtQuick 2.15

// The demo scene at twice its default load: twice the tiles and translucent discs.
Loader {
    width: 800
    height: 600
    focus: true
    Component.onCompleted: setSource(Qt.resolvedUrl("../examples/demo/demo.qml"), {load: 10})
}
