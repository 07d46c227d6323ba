import QtQuick 2.15
import QtTest 1.15
import Talvor.PerformanceOverlay 1.0

// Run with PERFORMANCE_OVERLAY set: the overlay shows and measures unless turned off.
Item {
    id: root
    width: 400
    height: 300

    // Keeps frames coming, as a live scene does.
    Rectangle {
        width: 20
        height: 20
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }

    Component {
        id: overlayComponent
        PerformanceOverlay {}
    }

    SignalSpy {
        id: frameSpy
        signalName: "frameRendered"
    }

    TestCase {
        name: "ShownByDefault"
        when: windowShown

        function test_shown() {
            var overlay = createTemporaryObject(overlayComponent, root);
            compare(performanceOverlayEnabled, true);
            verify(overlay.active);
            verify(overlay.visible);
            verify(overlay.renderingTimes !== null);
            frameSpy.target = overlay.renderingTimes;
            tryVerify(function() { return frameSpy.count >= 2; }, 10000);
        }

        function test_forcedOff() {
            var overlay = createTemporaryObject(overlayComponent, root, { active: false });
            verify(!overlay.visible);
            compare(overlay.renderingTimes, null);
            compare(overlay.cpuUsage, null);
        }
    }
}
