import QtQuick 2.15
import QtQuick.Window 2.15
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

    Component {
        id: windowComponent
        Window {
            visible: true
            color: "#203040"
            // Keeps frames coming, unseen: the overlay renders none of its own in a still window.
            Rectangle {
                width: 10
                height: 10
                opacity: 0
                NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
            }
        }
    }

    Component {
        id: placedOverlayComponent
        PerformanceOverlay {
            active: true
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

    // Measures with the library's automatic choice: timestamps where the context has them.
    Component {
        id: probeComponent
        RenderingTimes {}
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

        // Whether the window's context has timestamp queries (not below OpenGL 3.2).
        function hasTimestamps() {
            var probe = createTemporaryObject(probeComponent, root);
            tryVerify(function() { return probe.activeTimerType !== RenderingTimes.Automatic; }, 5000);
            return probe.activeTimerType === RenderingTimes.ARBTimerQuery;
        }

        function near(color, expected, tolerance) {
            return Math.abs(color.r - expected.r) * 255 <= tolerance
                && Math.abs(color.g - expected.g) * 255 <= tolerance
                && Math.abs(color.b - expected.b) * 255 <= tolerance;
        }

        function init() {
            overlayMessages.take();
        }

        // No test makes the overlay's own files say anything.
        function cleanup() {
            compare(overlayMessages.take(), "");
        }

        function test_windowDestroyed_data() {
            return [
                { tag: "top left", corner: Qt.TopLeftCorner, stages: false },
                { tag: "top right", corner: Qt.TopRightCorner, stages: false },
                { tag: "bottom left", corner: Qt.BottomLeftCorner, stages: false },
                { tag: "bottom right", corner: Qt.BottomRightCorner, stages: false },
                { tag: "no corner", corner: -1, stages: false },
                { tag: "stages", corner: Qt.TopLeftCorner, stages: true },
                { tag: "stages, compact", corner: -1, stages: true, width: 200 },
            ];
        }

        // A window torn down with the overlay in it, as an application does at exit.
        function test_windowDestroyed(data) {
            var window = windowComponent.createObject(root, { width: 300, height: 200 });
            var properties = { corner: data.corner, showStages: data.stages };
            if (data.width)
                properties.width = data.width;
            var overlay = placedOverlayComponent.createObject(window.contentItem, properties);
            waitForFrames(overlay, 2);
            frameSpy.target = null;
            window.destroy();
            wait(100);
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
            compare(overlay.stageTimes, null);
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

        function test_turnedOnAndOffWhileRendering_data() {
            return [
                { tag: "overlay", property: "active", props: {} },
                { tag: "overlay with stages", property: "active", props: { showStages: true } },
                { tag: "stages", property: "showStages", props: { active: true } },
            ];
        }

        function test_turnedOnAndOffWhileRendering(data) {
            // Each turn destroys or makes the measuring items (or the stage recorder) while the
            // window keeps rendering, on its own thread under the threaded loop.
            var properties = data.props;
            properties[data.property] = true;
            var overlay = createOverlay(properties);
            for (var i = 0; i < 400; ++i) {
                overlay[data.property] = !overlay[data.property];
                wait(2);
            }
            verify(overlay[data.property]);
            waitForFrames(overlay, 3);
            if (overlay.showStages)
                tryVerify(function() { return overlay.stageTimes.frameCount > 0; }, 5000);
        }

        // Off unless asked for: no recorder, no stage line, the overlay as high as without.
        function test_stagesOffByDefault() {
            var overlay = createOverlay({ active: true, width: 340 });
            compare(overlay.showStages, false);
            compare(overlay.stageTimes, null);
            compare(overlay.stageGraph, null);
            compare(overlay.height, 118);
            for (var name of ["stageText", "stageLegendText", "compactStageText"])
                verify(!findChild(overlay, name).visible, name);
            waitForFrames(overlay, 4);
            // Below the CPU graph's row, only the scene.
            var image = grabImage(root);
            for (var y = overlay.y + overlay.height + 2; y < overlay.y + 166; y += 8)
                verify(near(image.pixel(overlay.x + 40, y), Qt.rgba(0x20 / 255, 0x20 / 255, 0x20 / 255, 1), 3), "" + y);
        }

        function test_stagesShown_data() {
            return [
                { tag: "graph", width: 340, compact: false },
                { tag: "compact", width: 220, compact: true },
            ];
        }

        // Asked for, the stages are drawn as stacked bars in their colours with the largest
        // stage beside them, or, compact, named in a line of their own.
        function test_stagesShown(data) {
            // A range of 4 ms makes a stage of a millisecond a dozen pixels high.
            var overlay = createOverlay({ active: true, showStages: true, width: data.width,
                                          timerType: RenderingTimes.Trivial, renderTimeRange: 4, frameBudget: 1000 });
            compare(overlay.compact, data.compact);
            verify(overlay.stageTimes !== null);
            compare(overlay.height, data.compact ? 111 : 166);
            waitForFrames(overlay, 6);
            tryVerify(function() { return overlay.stageTimes.frameCount >= 4; }, 5000);
            var stageText = findChild(overlay, data.compact ? "compactStageText" : "stageText");
            verify(stageText.visible);
            verify(/^(GUI|sync|render|swap) \d+(\.\d)? ms$/.test(stageText.text), stageText.text);
            compare(stageText.text, overlay.stageTimes.largestStage + " "
                    + overlay.formatRenderTime(overlay.stageTimes.largestStageTime));
            verify(!findChild(overlay, data.compact ? "stageText" : "compactStageText").visible);
            var image = grabImage(root);
            if (data.compact) {
                compare(overlay.stageGraph, null);
                // The line is written in the text colour, below the CPU graph.
                var written = 0;
                var origin = stageText.mapToItem(root, 0, 0);
                for (var x = 0; x < stageText.contentWidth; ++x) {
                    for (var y = 0; y < stageText.height; ++y)
                        written += near(image.pixel(origin.x + x, origin.y + y), overlay.textColor, 40) ? 1 : 0;
                }
                verify(written > 10, written);
                return;
            }
            var graph = overlay.stageGraph;
            verify(graph !== null && graph.visible);
            verify(graph.y >= overlay.cpuGraph.y + overlay.cpuGraph.height);
            compare(overlay.stageTimes.samples, graph.width);
            // Every coloured pixel of the graph is one of the stages', and there are bars, once
            // the overlay's next update (a few times a second) has drawn the frames recorded.
            var colours = [overlay.guiStageColor, overlay.syncStageColor, overlay.renderStageColor, overlay.swapStageColor];
            var found = [0, 0, 0, 0];
            var barsDrawn = function() {
                var drawn = grabImage(root);
                found = [0, 0, 0, 0];
                for (var column = 0; column < graph.width; ++column) {
                    for (var row = 0; row < graph.height; ++row) {
                        var pixel = drawn.pixel(overlay.x + graph.x + column, overlay.y + graph.y + row);
                        if (near(pixel, overlay.backgroundColor, 40) || near(pixel, Qt.rgba(0x20 / 255, 0x20 / 255, 0x20 / 255, 1), 40))
                            continue;
                        for (var i = 0; i < 4; ++i) {
                            if (near(pixel, colours[i], 2))
                                ++found[i];
                        }
                    }
                }
                // (The test's own waits are the GUI thread's work: its stage may fill the graph.)
                return found[0] + found[1] + found[2] + found[3] >= overlay.stageTimes.frameCount;
            };
            tryVerify(barsDrawn, 3000);

            // The legend names the stages in their colours, in their order from the bottom.
            var legend = findChild(overlay, "stageLegendText");
            var legendOrigin = legend.mapToItem(root, 0, 0);
            var counts = [0, 0, 0, 0];
            var sums = [0, 0, 0, 0];
            for (var lx = 0; lx < legend.contentWidth; ++lx) {
                for (var ly = 0; ly < legend.height; ++ly) {
                    // Each pixel counts for the colour it is nearest to, the background's included.
                    var written = image.pixel(legendOrigin.x + lx, legendOrigin.y + ly);
                    var nearest = -1;
                    var distance = Infinity;
                    var candidates = colours.concat([overlay.backgroundColor]);
                    for (var k = 0; k < candidates.length; ++k) {
                        var d = Math.abs(written.r - candidates[k].r) + Math.abs(written.g - candidates[k].g)
                                + Math.abs(written.b - candidates[k].b);
                        if (d < distance) {
                            distance = d;
                            nearest = k;
                        }
                    }
                    if (nearest < 4) {
                        ++counts[nearest];
                        sums[nearest] += lx;
                    }
                }
            }
            for (var k = 0; k < 4; ++k) {
                verify(counts[k] > 5, "stage " + k + ": " + counts);
                if (k > 0)
                    verify(sums[k] / counts[k] > sums[k - 1] / counts[k - 1], "stage " + k + " left of stage " + (k - 1));
            }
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

        function test_budgetSetsTheScale() {
            var overlay = createOverlay({ active: true });
            var label = findChild(overlay, "budgetText");
            compare(overlay.renderTimeGraph.range, 2 * 16.7);
            compare(label.text, "16.7 ms");
            overlay.frameBudget = 50;
            compare(overlay.renderTimeGraph.range, 100);
            compare(overlay.renderTimeGraph.budget, 50);
            compare(label.text, "50 ms");
            verify(label.visible);
            // On its line, within the graph.
            var graph = overlay.renderTimeGraph;
            verify(label.y >= graph.y && label.y + label.height <= graph.y + graph.height, label.y + " " + label.height + " " + graph.y + " " + graph.height);
        }

        function test_labels() {
            var overlay = createOverlay({ active: true, timerType: RenderingTimes.Trivial });
            waitForFrames(overlay, 4);
            var renderText = findChild(overlay, "renderTimeText");
            var rateText = findChild(overlay, "frameRateText");
            var methodText = findChild(overlay, "timerTypeText");
            var cpuText = findChild(overlay, "cpuText");
            var processorsText = findChild(overlay, "processorsText");
            tryVerify(function() { return overlay.renderTime > 0 && overlay.frameRate > 0; }, 5000);
            compare(renderText.text, overlay.formatRenderTime(overlay.renderTime));
            compare(rateText.text, "render time, " + Math.round(overlay.frameRate) + " fps");
            compare(methodText.text, "CPU + glFinish");
            // The figures change a few times a second, in frames the scene renders anyway.
            tryVerify(function() { return cpuText.text === overlay.cpuUsage.graphModel.currentValue + " %"; }, 5000,
                      cpuText.text);
            verify(overlay.cpuUsage.processorCount >= 1);
            compare(processorsText.text, "of " + overlay.cpuUsage.processorCount
                    + (overlay.cpuUsage.processorCount === 1 ? " CPU" : " CPUs"));
            // The label names the method that measured, once it has measured.
            overlay.timerType = RenderingTimes.EXTTimerQuery;
            compare(methodText.text, "CPU + glFinish");
            tryCompare(methodText, "text", "EXT timer query");
        }

        function test_renderTimeFormat_data() {
            return [
                { tag: "none yet", ms: -1, text: "\u2013 ms" },
                { tag: "tiny", ms: 0.04, text: "0.0 ms" },
                { tag: "tenths", ms: 2.46, text: "2.5 ms" },
                { tag: "just below ten", ms: 9.94, text: "9.9 ms" },
                { tag: "rounds to ten", ms: 9.96, text: "10 ms" },
                { tag: "whole above ten", ms: 12.6, text: "13 ms" },
                { tag: "long", ms: 250.2, text: "250 ms" },
            ];
        }

        function test_renderTimeFormat(data) {
            var overlay = createOverlay({});
            compare(overlay.formatRenderTime(data.ms), data.text);
        }

        // The mean of the last few frames, not the last frame alone.
        function test_renderTimeSmoothed() {
            var overlay = createOverlay({ active: true, timerType: RenderingTimes.Trivial });
            var times = [];
            var record = function(renderTime) { times.push(renderTime / 1e6); };
            overlay.renderingTimes.frameMeasured.connect(record);
            waitForFrames(overlay, 12);
            overlay.renderingTimes.frameMeasured.disconnect(record);
            var lowest = Math.min.apply(null, times);
            var highest = Math.max.apply(null, times);
            verify(overlay.renderTime >= lowest && overlay.renderTime <= highest,
                   overlay.renderTime + " outside " + lowest + " .. " + highest);
        }

        function test_methodInForce_data() {
            return [
                { tag: "automatic", type: RenderingTimes.Automatic, inForce: RenderingTimes.Trivial, label: "auto: CPU + glFinish" },
                { tag: "ARB asked for", type: RenderingTimes.ARBTimerQuery, inForce: RenderingTimes.ARBTimerQuery, label: "ARB timer query" },
                { tag: "EXT asked for", type: RenderingTimes.EXTTimerQuery, inForce: RenderingTimes.EXTTimerQuery, label: "EXT timer query" },
                { tag: "trivial asked for", type: RenderingTimes.Trivial, inForce: RenderingTimes.Trivial, label: "CPU + glFinish" },
            ];
        }

        // These tests run on Mesa's llvmpipe: automatic takes the CPU clock, a method asked
        // for by name is kept where the context has it, and the CPU clock measures where not
        // (timestamps below OpenGL 3.2).
        function test_methodInForce(data) {
            var lacking = data.inForce === RenderingTimes.ARBTimerQuery && !hasTimestamps();
            var overlay = createOverlay({ active: true, timerType: data.type });
            waitForFrames(overlay, 4);
            verify(overlay.softwareRenderer, overlay.renderingTimes.glRenderer);
            compare(overlay.renderingTimes.timerType, data.type);
            tryCompare(overlay, "activeTimerType", lacking ? RenderingTimes.Trivial : data.inForce);
            compare(findChild(overlay, "timerTypeText").text, lacking ? "CPU + glFinish" : data.label);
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

        function test_fitsTheWindow_data() {
            var rows = [];
            var sizes = [
                { name: "large", width: 800, height: 600, compact: false, scaled: false },
                { name: "medium", width: 500, height: 400, compact: false, scaled: false },
                { name: "narrow", width: 300, height: 200, compact: true, scaled: false },
                { name: "small", width: 200, height: 150, compact: true, scaled: true },
                { name: "tiny", width: 120, height: 90, compact: true, scaled: true },
                { name: "flat", width: 600, height: 70, compact: false, scaled: true },
            ];
            var corners = [
                { name: "top left", corner: Qt.TopLeftCorner },
                { name: "top right", corner: Qt.TopRightCorner },
                { name: "bottom left", corner: Qt.BottomLeftCorner },
                { name: "bottom right", corner: Qt.BottomRightCorner },
            ];
            for (var i = 0; i < sizes.length; ++i) {
                for (var j = 0; j < corners.length; ++j) {
                    var row = Object.assign({}, sizes[i]);
                    row.tag = sizes[i].name + ", " + corners[j].name;
                    row.corner = corners[j].corner;
                    row.stages = false;
                    rows.push(row);
                }
            }
            // With the stages: a graph in the full layout, a line in the compact one, and the
            // higher content scaled down where the window is low.
            var staged = [
                { name: "large", width: 800, height: 600, compact: false, scaled: false },
                { name: "short", width: 500, height: 160, compact: false, scaled: true },
                { name: "narrow", width: 300, height: 200, compact: true, scaled: false },
                { name: "tiny", width: 120, height: 90, compact: true, scaled: true },
            ];
            for (var k = 0; k < staged.length; ++k) {
                var stagedRow = Object.assign({}, staged[k]);
                stagedRow.tag = staged[k].name + ", stages, bottom right";
                stagedRow.corner = Qt.BottomRightCorner;
                stagedRow.stages = true;
                rows.push(stagedRow);
            }
            return rows;
        }

        // In any window, the overlay keeps to its corner, inside the window, and so does every
        // label; a narrow one lays the labels out above the graphs, a tiny one is scaled down.
        function test_fitsTheWindow(data) {
            var window = createTemporaryObject(windowComponent, root, { width: data.width, height: data.height });
            verify(window !== null);
            var overlay = createTemporaryObject(placedOverlayComponent, window.contentItem,
                                                { corner: data.corner, timerType: RenderingTimes.Trivial,
                                                  showStages: data.stages });
            verify(overlay !== null);
            waitForFrames(overlay, 4);
            tryVerify(function() { return overlay.renderTime > 0; }, 5000);

            var margin = overlay.margin;
            var left = data.corner === Qt.TopLeftCorner || data.corner === Qt.BottomLeftCorner;
            var top = data.corner === Qt.TopLeftCorner || data.corner === Qt.TopRightCorner;
            compare(left ? overlay.x : data.width - overlay.x - overlay.width, margin);
            compare(top ? overlay.y : data.height - overlay.y - overlay.height, margin);
            verify(overlay.width <= data.width - 2 * margin && overlay.height <= data.height - 2 * margin);
            // The scene keeps most of a narrow window, and half of one below 300 px.
            verify(overlay.width <= Math.max(200, 0.6 * data.width));
            if (data.width < 300)
                verify(overlay.width <= data.width / 2, overlay.width);
            compare(overlay.compact, data.compact);
            compare(overlay.contentScale < 1, data.scaled);
            // The compact line names the method in short.
            var compactText = findChild(overlay, "compactRenderTimeText").text;
            verify(!data.compact || compactText.endsWith(" fps  glFinish"), compactText);
            // The content fills the overlay, scaled or not.
            var panel = overlay.renderTimeGraph.parent;
            fuzzyCompare(panel.width * overlay.contentScale, overlay.width, 0.01);
            fuzzyCompare(panel.height * overlay.contentScale, overlay.height, 0.01);

            var names = ["renderTimeText", "frameRateText", "timerTypeText", "cpuText", "processorsText",
                         "compactRenderTimeText", "compactCpuText", "stageText", "stageLegendText", "compactStageText"];
            var shown = 0;
            for (var i = 0; i < names.length; ++i) {
                var text = findChild(overlay, names[i]);
                verify(text !== null, names[i]);
                if (!text.visible)
                    continue;
                ++shown;
                var topLeft = text.mapToItem(window.contentItem, 0, 0);
                var bottomRight = text.mapToItem(window.contentItem, text.width, text.height);
                verify(topLeft.x >= overlay.x - 0.01 && topLeft.y >= overlay.y - 0.01, names[i]);
                verify(bottomRight.x <= overlay.x + overlay.width + 0.01
                       && bottomRight.y <= overlay.y + overlay.height + 0.01, names[i]);
                // Every line at its full length, at any size: shrunk to fit, never cut.
                verify(text.contentWidth <= text.width + 0.5, names[i] + ": " + text.text + " " + text.contentWidth + " > " + text.width);
            }
            compare(shown, (data.compact ? 2 : 5) + (data.stages ? (data.compact ? 1 : 2) : 0));

            // Drawn where it says, and nowhere else.
            var image = grabImage(window.contentItem);
            var scene = window.color;
            var inside = image.pixel(overlay.x + overlay.width - 3, overlay.y + overlay.height - 3);
            verify(!near(inside, scene, 3), "" + inside);
            var outsideX = left ? data.width - 2 : 1;
            var outsideY = top ? data.height - 2 : 1;
            verify(near(image.pixel(outsideX, outsideY), scene, 2));
            var beside = image.pixel(left ? overlay.x + overlay.width + 2 : overlay.x - 3, overlay.y + overlay.height / 2);
            verify(near(beside, scene, 2), "" + beside);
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
