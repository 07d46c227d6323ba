import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import Talvor.PerformanceMetrics 1.0
import Talvor.PerformanceOverlay 1.0

// What the overlay's automatic timing measures with: the CPU clock on a software rasterizer,
// elsewhere the method the item chooses, the GPU's timestamps on every context these tests
// run on (Mesa's, whose renderer force_gl_renderer can rename).
TestCase {
    id: testCase
    name: "AutomaticTiming"
    when: windowShown
    width: 320; height: 200

    PerformanceOverlay {
        id: overlay
        active: true
        anchors.fill: parent
    }
    RenderingTimes {
        id: plain
    }
    Component {
        id: overlayComponent
        PerformanceOverlay { active: true; anchors.fill: parent }
    }
    Component {
        id: itemComponent
        RenderingTimes { }
    }
    Timer {
        interval: 16; repeat: true; running: true
        onTriggered: if (testCase.Window.window) testCase.Window.window.update()
    }

    function test_automatic() {
        verify(overlay.renderingTimes)
        tryVerify(function() { return plain.glRenderer !== "" && overlay.renderingTimes.glRenderer !== "" }, 5000)
        var software = overlay.softwareRenderer
        tryCompare(overlay, "activeTimerType", software ? RenderingTimes.Trivial : RenderingTimes.ARBTimerQuery, 5000,
                   plain.glRenderer)
        // The item on its own does not look at the renderer.
        tryCompare(plain, "activeTimerType", RenderingTimes.ARBTimerQuery, 5000)
        compare(overlay.renderingTimes.glRenderer, plain.glRenderer)
    }

    function test_firstFrame_data() {
        return [
            { tag: "overlay", overlay: true, trivial: true },
            { tag: "item, trivial on a software renderer", overlay: false, trivial: true },
            { tag: "item alone", overlay: false, trivial: false },
        ]
    }

    // The renderer is known when the timer is set up: the very first frame is measured with
    // the method chosen for it, and a software rasterizer never gets a timer query.
    function test_firstFrame(data) {
        tryVerify(function() { return plain.glRenderer !== "" && overlay.renderingTimes.glRenderer !== "" }, 5000)
        var software = overlay.softwareRenderer
        var made = data.overlay ? createTemporaryObject(overlayComponent, testCase)
                                : createTemporaryObject(itemComponent, testCase, { trivialOnSoftwareRenderer: data.trivial })
        var times = data.overlay ? made.renderingTimes : made
        var measuredBy = []
        times.frameMeasured.connect(function() { measuredBy.push(times.activeTimerType) })
        tryVerify(function() { return measuredBy.length >= 3 }, 5000)
        var expected = software && data.trivial ? RenderingTimes.Trivial : RenderingTimes.ARBTimerQuery
        compare(measuredBy[0], expected, plain.glRenderer)
        compare(measuredBy[measuredBy.length - 1], expected)
    }
}
