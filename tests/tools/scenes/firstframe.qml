import QtQuick 2.15
import QtQuick.Window 2.15

// Keeps its first frame waiting for half a second once shown, and says when it is shown.
Window {
    width: 400
    height: 300
    color: "#202020"

    onVisibleChanged: {
        if (!visible)
            return;
        console.log("scene: shown");
        const end = Date.now() + 500;
        while (Date.now() < end) {}
    }
}
