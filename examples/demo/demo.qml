import QtQuick 2.15

// A busy scene to measure: rotating tiles, drifting translucent discs and counters that change
// every frame. `load` scales the number of moving items; + and - change it while it runs.
Item {
    id: demo

    // How much to draw: each step adds a set of tiles and discs.
    property int load: 5
    readonly property int tileCount: 24 * load
    readonly property int discCount: 12 * load
    property real phase: 0

    width: 800
    height: 600
    focus: true

    Keys.onPressed: {
        if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal)
            load = Math.min(load + 1, 20);
        else if (event.key === Qt.Key_Minus)
            load = Math.max(load - 1, 1);
    }

    NumberAnimation on phase {
        from: 0
        to: 2 * Math.PI
        duration: 6000
        loops: Animation.Infinite
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#1d2b3a" }
            GradientStop { position: 1.0; color: "#3a1d33" }
        }
    }

    Repeater {
        model: demo.discCount

        Rectangle {
            readonly property real speed: 0.5 + (index % 7) / 7
            width: 90 + (index % 5) * 30
            height: width
            radius: width / 2
            opacity: 0.25
            color: Qt.hsla((index * 0.137) % 1, 0.7, 0.55, 1)
            x: (demo.width - width) * (0.5 + 0.5 * Math.sin(demo.phase * speed + index))
            y: (demo.height - height) * (0.5 + 0.5 * Math.cos(demo.phase * speed * 1.3 + index * 2))
        }
    }

    Grid {
        id: grid
        anchors.centerIn: parent
        columns: Math.ceil(Math.sqrt(demo.tileCount * 4 / 3))
        spacing: 4
        readonly property real tileSize: Math.min((demo.width - 40) / columns,
                                                  (demo.height - 40) / Math.ceil(demo.tileCount / columns)) - spacing

        Repeater {
            model: demo.tileCount

            Rectangle {
                width: grid.tileSize
                height: grid.tileSize
                radius: width / 5
                antialiasing: true
                rotation: 360 * Math.sin(demo.phase + index * 0.3)
                scale: 0.8 + 0.2 * Math.cos(demo.phase * 2 + index)
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Qt.hsla((index * 0.071) % 1, 0.8, 0.6, 0.9) }
                    GradientStop { position: 1.0; color: Qt.hsla((index * 0.071 + 0.3) % 1, 0.8, 0.35, 0.9) }
                }

                Text {
                    anchors.centerIn: parent
                    color: "white"
                    font.pixelSize: Math.max(8, parent.width / 4)
                    text: Math.round(100 * Math.abs(Math.sin(demo.phase * 3 + index)))
                }
            }
        }
    }

    Text {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        color: "white"
        font.pixelSize: 16
        text: "load " + demo.load + " (" + (demo.tileCount + demo.discCount) + " moving items; + / - to change)"
    }
}
