import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    visible: true
    title: "first"
    width: 320; height: 240
    HostScene { anchors.fill: parent }
}
