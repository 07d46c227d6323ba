import QtQuick 2.15
import Talvor.PerformanceMetrics 1.0

// An on-screen graph of its window's render times and the process's CPU usage.
// It never takes input: clicks and keys reach the scene beneath.
Item {
    id: overlay

    // Whether the overlay is shown and measuring. Follows PERFORMANCE_OVERLAY unless set;
    // while false, no measuring item exists.
    property bool active: performanceOverlayEnabled
    // The timing method for render times: a RenderingTimes.TimerType value. Automatic takes
    // the CPU clock after glFinish on a software rasterizer, whose timer queries time when
    // commands were queued rather than drawn, and the library's own choice elsewhere.
    property int timerType: RenderingTimes.Automatic
    // Milliseconds of history that each graph shows.
    property int period: 5000
    // Milliseconds between two CPU samples.
    property int samplingInterval: 250
    // The render time, in milliseconds, at the full height of its graph.
    property real renderTimeRange: 33.4
    // The render time budget in milliseconds (one frame at 60 Hz): marked by a line,
    // longer frames drawn in warningColor.
    property real frameBudget: 16.7

    // The parent's corner the overlay keeps to, margin pixels in: a Qt.Corner value, or -1
    // to leave the position to x and y.
    property int corner: -1
    // Pixels between the overlay and the edges of its parent.
    property real margin: 8
    // Below this width the labels go above the graphs, which then take the whole width.
    property real compactWidth: 260

    property color backgroundColor: "#e0101010"
    // Render times within the budget.
    property color renderTimeColor: "#4cd964"
    // Render times over the budget.
    property color warningColor: "#ff3b30"
    property color budgetLineColor: "#ffcc00"
    property color cpuColor: "#34aadc"
    property color textColor: "#ffffff"
    // Space around and between the graphs, in pixels.
    property real padding: 6
    // Width of the text column beside the graphs, in pixels.
    property real labelWidth: 120

    // The measuring items, while active; null otherwise.
    readonly property RenderingTimes renderingTimes: content.item ? content.item.renderingTimes : null
    readonly property CpuUsage cpuUsage: content.item ? content.item.cpuUsage : null
    // The graphs, for their geometry and shaders, while active; null otherwise.
    readonly property Item renderTimeGraph: content.item ? content.item.renderTimeGraph : null
    readonly property Item cpuGraph: content.item ? content.item.cpuGraph : null

    // Whether the window's OpenGL renderer is a known software rasterizer.
    readonly property bool softwareRenderer: renderingTimes !== null && isSoftwareRenderer(renderingTimes.glRenderer)
    // The method that measured the latest frame; RenderingTimes.Automatic before the first.
    readonly property int activeTimerType: renderingTimes ? renderingTimes.activeTimerType : RenderingTimes.Automatic
    // Milliseconds, the mean of the last few frames measured; -1 before the first.
    readonly property real renderTime: content.item ? content.item.renderTime : -1
    // Frames per second over the last few frames; 0 before there are two.
    readonly property real frameRate: content.item ? content.item.frameRate : 0
    // Whether the labels sit above the graphs because the overlay is narrow.
    readonly property bool compact: width < compactWidth
    // Below 160 pixels of width, or the height the layout needs, the content is laid out
    // larger and scaled down to the overlay's size, so that its text stays whole.
    readonly property real contentScale: Math.max(0.01, Math.min(1, width / 160, height / (compact ? 96 : 110)))
    readonly property real layoutWidth: width / contentScale
    readonly property real layoutHeight: height / contentScale

    // What the parent leaves beside the margins, and beside x or y when no corner is kept.
    readonly property real availableWidth: parent ? parent.width - margin - (corner >= 0 ? margin : x) : 340
    readonly property real availableHeight: parent ? parent.height - margin - (corner >= 0 ? margin : y) : 118

    // At most 340 × 118, and no more than 60 % of a narrow parent's width (200 px at least),
    // so that the scene stays in view; compact layouts are lower.
    implicitWidth: Math.max(1, Math.min(340, availableWidth, parent ? Math.max(200, 0.6 * parent.width) : 340))
    implicitHeight: Math.max(1, Math.min(width < compactWidth ? 96 : 118, availableHeight))
    visible: active
    enabled: false

    states: [
        State {
            when: overlay.corner === Qt.TopLeftCorner
            AnchorChanges { target: overlay; anchors.left: overlay.parent ? overlay.parent.left : undefined; anchors.top: overlay.parent ? overlay.parent.top : undefined }
        },
        State {
            when: overlay.corner === Qt.TopRightCorner
            AnchorChanges { target: overlay; anchors.right: overlay.parent ? overlay.parent.right : undefined; anchors.top: overlay.parent ? overlay.parent.top : undefined }
        },
        State {
            when: overlay.corner === Qt.BottomLeftCorner
            AnchorChanges { target: overlay; anchors.left: overlay.parent ? overlay.parent.left : undefined; anchors.bottom: overlay.parent ? overlay.parent.bottom : undefined }
        },
        State {
            when: overlay.corner === Qt.BottomRightCorner
            AnchorChanges { target: overlay; anchors.right: overlay.parent ? overlay.parent.right : undefined; anchors.bottom: overlay.parent ? overlay.parent.bottom : undefined }
        }
    ]
    anchors.margins: corner >= 0 ? margin : 0

    function timerTypeName(type) {
        switch (type) {
        case RenderingTimes.Trivial: return "CPU + glFinish";
        case RenderingTimes.ARBTimerQuery: return "ARB timer query";
        case RenderingTimes.EXTTimerQuery: return "EXT timer query";
        default: return "automatic";
        }
    }

    function shortTimerTypeName(type) {
        switch (type) {
        case RenderingTimes.Trivial: return "glFinish";
        case RenderingTimes.ARBTimerQuery: return "ARB";
        case RenderingTimes.EXTTimerQuery: return "EXT";
        default: return "";
        }
    }

    // Renderers that draw on the processor, by their GL_RENDERER string.
    function isSoftwareRenderer(renderer) {
        return /llvmpipe|softpipe|swrast|software rasterizer|swiftshader|\bswr\b|gdi generic|basic render driver|apple software renderer/i.test(renderer);
    }

    // A render time in milliseconds as the label shows it: tenths below 10 ms.
    function formatRenderTime(ms) {
        if (ms < 0)
            return "\u2013 ms";
        return (ms < 9.95 ? ms.toFixed(1) : Math.round(ms).toString()) + " ms";
    }

    Loader {
        id: content
        width: overlay.layoutWidth
        height: overlay.layoutHeight
        scale: overlay.contentScale
        transformOrigin: Item.TopLeft
        active: overlay.active

        sourceComponent: Item {
            id: panel
            readonly property alias renderingTimes: renderingTimes
            readonly property alias cpuUsage: cpuUsage
            readonly property alias renderTimeGraph: renderTimeGraph
            readonly property alias cpuGraph: cpuGraph
            property real renderTime: -1
            property real frameRate: 0

            // The last few frames, for the labels: render times in ms and arrival times.
            readonly property int smoothing: 8
            property var recentTimes: []
            property var recentArrivals: []
            property int recentIndex: 0
            property int recentCount: 0
            property real labelUpdatedAt: 0

            function recordFrame(nanoseconds) {
                var now = Date.now();
                // A gap of a second is a window that stood still: start afresh.
                var last = recentCount > 0 ? recentArrivals[(recentIndex + smoothing - 1) % smoothing] : -1;
                if (last >= 0 && now - last > 1000)
                    recentCount = 0;
                if (nanoseconds < 0)
                    return; // a failed measurement
                recentTimes[recentIndex] = nanoseconds / 1e6;
                recentArrivals[recentIndex] = now;
                recentIndex = (recentIndex + 1) % smoothing;
                recentCount = Math.min(recentCount + 1, smoothing);
                // A few times a second, so that the figures can be read.
                if (now - labelUpdatedAt < 250 && renderTime >= 0)
                    return;
                labelUpdatedAt = now;
                var sum = 0;
                for (var i = 0; i < recentCount; ++i)
                    sum += recentTimes[(recentIndex + smoothing - 1 - i) % smoothing];
                renderTime = sum / recentCount;
                var oldest = recentArrivals[(recentIndex + smoothing - recentCount) % smoothing];
                frameRate = recentCount > 1 && now > oldest ? (recentCount - 1) * 1000 / (now - oldest) : 0;
            }

            RenderingTimes {
                id: renderingTimes
                timerType: overlay.timerType === RenderingTimes.Automatic && overlay.softwareRenderer
                           ? RenderingTimes.Trivial : overlay.timerType
                period: overlay.period
                // One sample per pixel column of the graph.
                samples: Math.max(1, Math.round(renderTimeGraph.width))
                onFrameMeasured: panel.recordFrame(renderTime)
            }

            CpuUsage {
                id: cpuUsage
                period: overlay.period
                samplingInterval: overlay.samplingInterval
            }

            Rectangle {
                anchors.fill: parent
                radius: 4
                color: overlay.backgroundColor
            }

            // Compact: a line of text above each graph, which takes the whole width.
            readonly property real textLine: 15
            readonly property real graphWidth: overlay.compact ? width - 2 * overlay.padding
                                                               : width - 3 * overlay.padding - overlay.labelWidth
            readonly property real graphHeight: overlay.compact ? (height - 3 * overlay.padding - 2 * textLine) / 2
                                                                : (height - 3 * overlay.padding) / 2

            BarGraph {
                id: renderTimeGraph
                x: overlay.padding
                y: overlay.padding + (overlay.compact ? panel.textLine : 0)
                width: Math.max(1, Math.round(panel.graphWidth))
                height: Math.max(1, Math.round(panel.graphHeight))
                model: renderingTimes.graphModel
                range: overlay.renderTimeRange
                budget: overlay.frameBudget
                barColor: overlay.renderTimeColor
                warningColor: overlay.warningColor
                lineColor: overlay.budgetLineColor
            }

            BarGraph {
                id: cpuGraph
                x: overlay.padding
                y: renderTimeGraph.y + renderTimeGraph.height + overlay.padding + (overlay.compact ? panel.textLine : 0)
                width: renderTimeGraph.width
                height: renderTimeGraph.height
                model: cpuUsage.graphModel
                range: 100
                barColor: overlay.cpuColor
            }

            readonly property string renderTimeText: overlay.formatRenderTime(renderTime)
            readonly property string frameRateText: Math.round(frameRate) + " fps"
            readonly property string methodText: (overlay.timerType === RenderingTimes.Automatic
                                                  && overlay.activeTimerType !== RenderingTimes.Automatic ? "auto: " : "")
                                                 + overlay.timerTypeName(overlay.activeTimerType)
            readonly property string cpuText: cpuUsage.graphModel.currentValue + " %"
            readonly property string processorsText: "of " + cpuUsage.processorCount
                                                     + (cpuUsage.processorCount === 1 ? " CPU" : " CPUs")

            Column {
                objectName: "renderTimeLabel"
                visible: !overlay.compact
                x: renderTimeGraph.x + renderTimeGraph.width + overlay.padding
                y: renderTimeGraph.y
                width: overlay.labelWidth

                Text {
                    objectName: "renderTimeText"
                    width: parent.width
                    color: overlay.textColor
                    font.pixelSize: 18
                    font.bold: true
                    elide: Text.ElideRight
                    text: panel.renderTimeText
                }
                Text {
                    objectName: "frameRateText"
                    width: parent.width
                    color: overlay.textColor
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    text: "render time, " + panel.frameRateText
                }
                Text {
                    objectName: "timerTypeText"
                    width: parent.width
                    color: overlay.textColor
                    opacity: 0.8
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    text: panel.methodText
                }
            }

            Column {
                objectName: "cpuLabel"
                visible: !overlay.compact
                x: cpuGraph.x + cpuGraph.width + overlay.padding
                y: cpuGraph.y
                width: overlay.labelWidth

                Text {
                    objectName: "cpuText"
                    width: parent.width
                    color: overlay.textColor
                    font.pixelSize: 18
                    font.bold: true
                    elide: Text.ElideRight
                    text: panel.cpuText
                }
                Text {
                    objectName: "processorsText"
                    width: parent.width
                    color: overlay.textColor
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    text: panel.processorsText
                }
            }

            Text {
                objectName: "compactRenderTimeText"
                visible: overlay.compact
                x: overlay.padding
                y: renderTimeGraph.y - panel.textLine
                width: panel.graphWidth
                height: panel.textLine
                color: overlay.textColor
                font.pixelSize: 11
                font.bold: true
                elide: Text.ElideRight
                text: panel.renderTimeText + "  " + panel.frameRateText + "  " + overlay.shortTimerTypeName(overlay.activeTimerType)
            }

            Text {
                objectName: "compactCpuText"
                visible: overlay.compact
                x: overlay.padding
                y: cpuGraph.y - panel.textLine
                width: panel.graphWidth
                height: panel.textLine
                color: overlay.textColor
                font.pixelSize: 11
                font.bold: true
                elide: Text.ElideRight
                text: panel.cpuText + " " + panel.processorsText
            }
        }
    }
}
