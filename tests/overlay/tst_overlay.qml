import QtQuick 2.15
import QtTest 1.15
import Talvor.PerformanceMetrics 1.0
import Talvor.PerformanceOverlay 1.0

Item {
    id: root
    width: 400
    height: 300

    Rectangle {
        anchors.fill: parent
        color: "#202020"
    }

    // Keeps frames coming, as a live scene does; away from the overlay.
    Rectangle {
        x: 350
        y: 250
        width: 20
        height: 20
        color: "#808080"
        NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }

    // The scene beneath the overlay: it must receive every click.
    MouseArea {
        id: sceneArea
        anchors.fill: parent
    }

    Component {
        id: overlayComponent
        PerformanceOverlay {
            x: 10
            y: 10
        }
    }

    SignalSpy {
        id: clickSpy
        target: sceneArea
        signalName: "clicked"
    }

    SignalSpy {
        id: frameSpy
        signalName: "frameRendered"
    }

    TestCase {
        id: test
        name: "PerformanceOverlay"
        when: windowShown

        function createOverlay(properties) {
            var overlay = createTemporaryObject(overlayComponent, root, properties);
            verify(overlay !== null);
            return overlay;
        }

        // Waits until the overlay's RenderingTimes has announced `count` more frames.
        function waitForFrames(overlay, count) {
            frameSpy.clear();
            frameSpy.target = overlay.renderingTimes;
            tryVerify(function() { return frameSpy.count >= count; }, 10000);
        }

        function near(color, expected, tolerance) {
            return Math.abs(color.r - expected.r) * 255 <= tolerance
                && Math.abs(color.g - expected.g) * 255 <= tolerance
                && Math.abs(color.b - expected.b) * 255 <= tolerance;
        }

        function test_hiddenByDefaultHere() {
            // This runner clears PERFORMANCE_OVERLAY: not shown, and nothing measures.
            var overlay = createOverlay({});
            compare(performanceOverlayEnabled, false);
            compare(overlay.active, false);
            compare(overlay.visible, false);
            compare(overlay.renderingTimes, null);
            compare(overlay.cpuUsage, null);
            compare(overlay.renderTimeGraph, null);
        }

        function test_forcedOnAndOff() {
            var overlay = createOverlay({ active: true });
            verify(overlay.visible);
            verify(overlay.renderingTimes !== null);
            verify(overlay.cpuUsage !== null);
            waitForFrames(overlay, 3);

            overlay.active = false;
            verify(!overlay.visible);
            compare(overlay.renderingTimes, null);
            compare(overlay.cpuUsage, null);

            // Back on: measuring again, with new items.
            overlay.active = true;
            verify(overlay.renderingTimes !== null);
            waitForFrames(overlay, 3);
        }

        function test_turnedOnAndOffWhileRendering() {
            // Each turn destroys or makes the measuring items while the window keeps rendering,
            // on its own thread under the threaded loop.
            var overlay = createOverlay({ active: true });
            for (var i = 0; i < 400; ++i) {
                overlay.active = !overlay.active;
                wait(2);
            }
            verify(overlay.active);
            waitForFrames(overlay, 3);
        }

        function test_clickPassesThrough_data() {
            return [
                { tag: "on the render time graph", x: 40, y: 20 },
                { tag: "on the labels", x: 260, y: 30 },
                { tag: "on the CPU graph", x: 40, y: 80 },
            ];
        }

        function test_clickPassesThrough(data) {
            var overlay = createOverlay({ active: true });
            clickSpy.clear();
            mouseClick(overlay, data.x, data.y);
            compare(clickSpy.count, 1);
            compare(sceneArea.mouseX, overlay.x + data.x);
            compare(sceneArea.mouseY, overlay.y + data.y);
        }

        function test_settingsReachTheItems_data() {
            return [
                { tag: "defaults", props: {}, timerType: RenderingTimes.Automatic, period: 5000, samplingInterval: 250 },
                { tag: "short", props: { period: 200, samplingInterval: 100 }, timerType: RenderingTimes.Automatic, period: 200, samplingInterval: 100 },
                { tag: "long", props: { period: 60000, samplingInterval: 10000 }, timerType: RenderingTimes.Automatic, period: 60000, samplingInterval: 10000 },
                { tag: "trivial", props: { timerType: RenderingTimes.Trivial }, timerType: RenderingTimes.Trivial, period: 5000, samplingInterval: 250 },
                { tag: "ext", props: { timerType: RenderingTimes.EXTTimerQuery }, timerType: RenderingTimes.EXTTimerQuery, period: 5000, samplingInterval: 250 },
            ];
        }

        function test_settingsReachTheItems(data) {
            var properties = data.props;
            properties.active = true;
            var overlay = createOverlay(properties);
            compare(overlay.renderingTimes.timerType, data.timerType);
            compare(overlay.renderingTimes.period, data.period);
            compare(overlay.cpuUsage.period, data.period);
            compare(overlay.cpuUsage.samplingInterval, data.samplingInterval);
            compare(overlay.cpuUsage.graphModel.samples, Math.floor(data.period / data.samplingInterval));
        }

        function test_settingsChangeWhileShown() {
            var overlay = createOverlay({ active: true });
            overlay.period = 100;
            overlay.samplingInterval = 50;
            compare(overlay.cpuUsage.period, 100);
            compare(overlay.cpuUsage.samplingInterval, 50);
            overlay.samplingInterval = 20000;
            overlay.period = 40000;
            compare(overlay.cpuUsage.samplingInterval, 20000);
            compare(overlay.cpuUsage.period, 40000);
            compare(overlay.renderingTimes.period, 40000);
            overlay.timerType = RenderingTimes.Trivial;
            compare(overlay.renderingTimes.timerType, RenderingTimes.Trivial);
        }

        function test_sizeLaysOutTheGraphs() {
            var overlay = createOverlay({ active: true, width: 500, height: 160 });
            var graphWidth = 500 - 3 * overlay.padding - overlay.labelWidth;
            compare(overlay.renderTimeGraph.width, graphWidth);
            compare(overlay.cpuGraph.width, graphWidth);
            compare(overlay.renderTimeGraph.height, (160 - 3 * overlay.padding) / 2);
            // One render time sample per pixel column.
            compare(overlay.renderingTimes.samples, graphWidth);
            verify(overlay.cpuGraph.y >= overlay.renderTimeGraph.y + overlay.renderTimeGraph.height);
        }

        function test_labels() {
            var overlay = createOverlay({ active: true, timerType: RenderingTimes.Trivial });
            waitForFrames(overlay, 4);
            var renderText = findChild(overlay, "renderTimeText");
            var methodText = findChild(overlay, "timerTypeText");
            var cpuText = findChild(overlay, "cpuText");
            compare(renderText.text, overlay.renderingTimes.graphModel.currentValue + " ms");
            verify(overlay.renderingTimes.graphModel.currentValue > 0);
            compare(methodText.text, "CPU clock + glFinish");
            compare(cpuText.text, overlay.cpuUsage.graphModel.currentValue + " %");
            overlay.timerType = RenderingTimes.ARBTimerQuery;
            compare(methodText.text, "ARB timer query");
        }

        function test_barsAndColours_data() {
            return [
                { tag: "default colours", props: {} },
                { tag: "own colours", props: { renderTimeColor: "#0000ff", warningColor: "#ff00ff" } },
            ];
        }

        function test_barsAndColours(data) {
            var properties = data.props;
            properties.active = true;
            // Whole milliseconds, so a range of 2 makes every bar at least half the height, and
            // a budget below 1 puts every bar over it.
            properties.renderTimeRange = 2;
            properties.frameBudget = 0.5;
            properties.timerType = RenderingTimes.Trivial;
            var overlay = createOverlay(properties);
            var graph = overlay.renderTimeGraph;
            waitForFrames(overlay, 6);
            verify(overlay.renderingTimes.graphModel.shift < graph.width / 2);

            var image = grabImage(root);
            var bottom = overlay.y + graph.y + graph.height - 3;
            // Newest at the right: a bar, over budget, so in the warning colour.
            var newest = image.pixel(overlay.x + graph.x + graph.width - 1, bottom);
            verify(near(newest, overlay.warningColor, 8), "" + newest);
            // Oldest at the left: the ring has not filled, so nothing.
            var oldest = image.pixel(overlay.x + graph.x + 1, bottom);
            verify(!near(oldest, overlay.warningColor, 40) && !near(oldest, overlay.renderTimeColor, 40), "" + oldest);

            // Within the budget, the bars take the ordinary colour.
            overlay.frameBudget = 1000;
            waitForFrames(overlay, 2);
            image = grabImage(root);
            newest = image.pixel(overlay.x + graph.x + graph.width - 1, bottom);
            verify(near(newest, overlay.renderTimeColor, 8), "" + newest);
        }

        function test_translucent() {
            var overlay = createOverlay({ active: true });
            var image = grabImage(root);
            // Below the CPU label, only the background lies over the scene.
            var pixel = image.pixel(overlay.x + overlay.width - 4, overlay.y + overlay.height - 4);
            var a = overlay.backgroundColor.a;
            verify(a > 0 && a < 1);
            var scene = Qt.rgba(0x20 / 255, 0x20 / 255, 0x20 / 255, 1);
            var blend = Qt.rgba(overlay.backgroundColor.r * a + scene.r * (1 - a),
                                overlay.backgroundColor.g * a + scene.g * (1 - a),
                                overlay.backgroundColor.b * a + scene.b * (1 - a), 1);
            verify(near(pixel, blend, 3), pixel + " " + blend);
            verify(!near(pixel, scene, 3));
        }
    }
}
