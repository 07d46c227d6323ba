import QtQuick 2.15

// A busy application: a grid of spinning, pulsing tiles with labels, a scrolling list and
// counters whose text changes every frame.
Rectangle {
    width: 800
    height: 600
    color: "#1d2126"

    Grid {
        id: tiles
        x: 10
        y: 10
        columns: 12
        spacing: 6
        Repeater {
            model: 96
            Rectangle {
                width: 40
                height: 40
                radius: 6
                color: Qt.hsla((index % 12) / 12, 0.6, 0.5, 1)
                RotationAnimation on rotation {
                    from: 0; to: 360; duration: 1500 + index * 20; loops: Animation.Infinite
                }
                SequentialAnimation on opacity {
                    loops: Animation.Infinite
                    NumberAnimation { from: 1; to: 0.4; duration: 700 + index * 5 }
                    NumberAnimation { from: 0.4; to: 1; duration: 700 + index * 5 }
                }
                Text {
                    anchors.centerIn: parent
                    text: index
                    color: "white"
                    font.pixelSize: 13
                }
            }
        }
    }

    ListView {
        id: list
        x: 560
        y: 10
        width: 230
        height: 580
        clip: true
        model: 200
        delegate: Rectangle {
            width: list.width
            height: 28
            color: index % 2 ? "#2b3138" : "#323a42"
            Text {
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                text: "Item " + index + "  \u2022  " + (index * 37 % 101) + " units"
                color: "#d0d6dc"
                font.pixelSize: 14
            }
        }
        NumberAnimation on contentY {
            from: 0; to: 200 * 28 - 580; duration: 8000; loops: Animation.Infinite
        }
    }

    Column {
        x: 10
        y: 380
        spacing: 8
        Repeater {
            model: 6
            Text {
                property real value: 0
                text: "Counter " + index + ": " + value.toFixed(2)
                color: "#f0c060"
                font.pixelSize: 20
                NumberAnimation on value {
                    from: 0; to: 1000; duration: 10000 + index * 500; loops: Animation.Infinite
                }
            }
        }
    }

    Rectangle {
        x: 10
        y: 560
        width: 540
        height: 30
        gradient: Gradient {
            GradientStop { position: 0; color: "#3060a0" }
            GradientStop { id: stop; position: 0.5; color: "#60c0ff" }
            GradientStop { position: 1; color: "#3060a0" }
        }
        SequentialAnimation {
            running: true
            loops: Animation.Infinite
            NumberAnimation { target: stop; property: "position"; from: 0.05; to: 0.95; duration: 1200 }
            NumberAnimation { target: stop; property: "position"; from: 0.95; to: 0.05; duration: 1200 }
        }
    }
}
