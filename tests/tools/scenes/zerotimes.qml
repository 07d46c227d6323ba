import QtQuick 2.15
import QtQuick.Window 2.15

// Gives the overlay a timing method outside the known ones, whose every frame then takes 0 ns
// (a measurement that failed), and quits 20 frames later.
Window {
    id: window
    width: 400
    height: 300
    color: "#202020"

    property int framesSince: -1

    Connections {
        id: frames
        ignoreUnknownSignals: true
        function onFrameRendered() {
            if (window.framesSince >= 0 && ++window.framesSince == 20)
                Qt.quit();
        }
    }

    Timer {
        interval: 200
        running: true
        onTriggered: {
            for (let i = 0; i < window.contentItem.children.length; ++i) {
                const child = window.contentItem.children[i];
                if (child.renderingTimes !== undefined) {
                    child.timerType = 42;
                    frames.target = child.renderingTimes;
                    window.framesSince = 0;
                }
            }
        }
    }
}
