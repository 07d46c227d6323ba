import QtQuick 2.15

// Nothing in it moves: alone, it draws when shown and no more.
Rectangle {
    width: 320
    height: 240
    color: "#203040"
    Text { anchors.centerIn: parent; text: "still"; color: "white" }
}
