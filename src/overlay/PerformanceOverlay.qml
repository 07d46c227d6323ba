import QtQuick 2.15
import Talvor.PerformanceMetrics 1.0
import Talvor.PerformanceOverlay 1.0 as Overlay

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
    // Milliseconds between two updates of the graphs and labels, at the most.
    property int updateInterval: 250
    // The frame budget in milliseconds (one frame at 60 Hz unless set): marked by a labelled
    // line, frames whose render time is longer drawn in warningColor.
    property real frameBudget: 16.7
    // The render time, in milliseconds, at the full height of its graph: twice the budget,
    // so that the line sits halfway up.
    property real renderTimeRange: 2 * frameBudget

    // The parent's corner the overlay keeps to, margin pixels in: a Qt.Corner value, or -1
    // to leave the position to x and y.
    property int corner: -1
    // Pixels between the overlay and the edges of its parent.
    property real margin: 8
    // Below this width the labels go above the graphs, which then take the whole width.
    property real compactWidth: 260
    // Whether each frame's stages are shown: a stacked graph of the latest frames' GUI thread,
    // sync, render and swap times, labelled with the largest stage of the slowest recent frame;
    // in the compact layout, that label alone, in one more line.
    property bool showStages: false

    property color backgroundColor: "#e0101010"
    // Render times within the budget.
    property color renderTimeColor: "#4cd964"
    // Render times over the budget.
    property color warningColor: "#ff3b30"
    property color budgetLineColor: "#ffcc00"
    property color cpuColor: "#34aadc"
    property color textColor: "#ffffff"
    // The stages in the stacked graph, from the bottom.
    property color guiStageColor: "#af52de"
    property color syncStageColor: "#ff9500"
    property color renderStageColor: "#4cd964"
    property color swapStageColor: "#5ac8fa"
    // Space around and between the graphs, in pixels.
    property real padding: 6
    // Width of the text column beside the graphs, in pixels.
    property real labelWidth: 120

    // The measuring items, while active; null otherwise.
    readonly property RenderingTimes renderingTimes: content.item ? content.item.renderingTimes : null
    readonly property CpuUsage cpuUsage: content.item ? content.item.cpuUsage : null
    // The graphs, for their geometry, while active; null otherwise.
    readonly property Item renderTimeGraph: content.item ? content.item.renderTimeGraph : null
    readonly property Item cpuGraph: content.item ? content.item.cpuGraph : null
    // The frame stages while active and shown, else null; their graph while it is drawn (not in
    // the compact layout), else null.
    readonly property QtObject stageTimes: content.item ? content.item.stageTimes : null
    readonly property Item stageGraph: content.item && content.item.stageTimes && !compact ? content.item.stageGraph : null

    // Whether the window's OpenGL renderer is a known software rasterizer.
    readonly property bool softwareRenderer: renderingTimes !== null && Overlay.TimingMethods.isSoftwareRenderer(renderingTimes.glRenderer)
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
    readonly property real contentScale: Math.max(0.01, Math.min(1, width / 160,
                                                                height / (compact ? (showStages ? 111 : 96) : (showStages ? 156 : 110))))
    readonly property real layoutWidth: width / contentScale
    readonly property real layoutHeight: height / contentScale

    // What the parent leaves beside the margins, and beside x or y when no corner is kept.
    readonly property real availableWidth: parent ? parent.width - margin - (corner >= 0 ? margin : x) : 340
    readonly property real availableHeight: parent ? parent.height - margin - (corner >= 0 ? margin : y) : 118

    // At most 340 × 118 (166 with the stages' graph), and no more than 60 % of a narrow
    // parent's width (200 px at least), or half of one narrower than 300 px, so that the scene
    // stays in view; compact layouts are lower (96, or 111 with the stages' line).
    implicitWidth: Math.max(1, Math.min(340, availableWidth,
                                        !parent ? 340 : parent.width < 300 ? 0.5 * parent.width : Math.max(200, 0.6 * parent.width)))
    implicitHeight: Math.max(1, Math.min(width < compactWidth ? (showStages ? 111 : 96) : (showStages ? 166 : 118),
                                         availableHeight))
    visible: active
    enabled: false

    // "overlay" reads null while the overlay's window is being destroyed and takes it along.
    states: [
        State {
            when: overlay.corner === Qt.TopLeftCorner
            AnchorChanges { target: overlay; anchors.left: overlay && overlay.parent ? overlay.parent.left : undefined; anchors.top: overlay && overlay.parent ? overlay.parent.top : undefined }
        },
        State {
            when: overlay.corner === Qt.TopRightCorner
            AnchorChanges { target: overlay; anchors.right: overlay && overlay.parent ? overlay.parent.right : undefined; anchors.top: overlay && overlay.parent ? overlay.parent.top : undefined }
        },
        State {
            when: overlay.corner === Qt.BottomLeftCorner
            AnchorChanges { target: overlay; anchors.left: overlay && overlay.parent ? overlay.parent.left : undefined; anchors.bottom: overlay && overlay.parent ? overlay.parent.bottom : undefined }
        },
        State {
            when: overlay.corner === Qt.BottomRightCorner
            AnchorChanges { target: overlay; anchors.right: overlay && overlay.parent ? overlay.parent.right : undefined; anchors.bottom: overlay && overlay.parent ? overlay.parent.bottom : undefined }
        }
    ]
    anchors.margins: corner >= 0 ? margin : 0

    // A render time in milliseconds as the label shows it: tenths below 10 ms.
    function formatRenderTime(ms) {
        if (ms < 0)
            return "\u2013 ms";
        return (ms < 9.95 ? ms.toFixed(1) : Math.round(ms).toString()) + " ms";
    }

    // The budget as its line's label shows it: tenths of a millisecond at most.
    function formatBudget(ms) {
        return Number(ms.toFixed(1)).toString() + " ms";
    }

    // Shows at once everything measured so far, in the next frame; the overlay otherwise
    // shows it only in frames the program renders anyway, or a few times a second.
    function present() {
        if (content.item)
            content.item.present();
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
            readonly property alias stageGraph: stageGraph
            readonly property QtObject stageTimes: stagesLoader.item
            property real renderTime: -1
            property real frameRate: 0

            // The last few frames, for the labels: render times in ms and arrival times.
            readonly property int smoothing: 8
            property var recentTimes: []
            property var recentArrivals: []
            property int recentIndex: 0
            property int recentCount: 0

            // Whether something measured has yet to be shown.
            property bool changed: false
            // Whether the update timer runs: from the program's first frame after a pause to
            // the first update that finds nothing new.
            property bool awake: false
            property bool presented: false
            // The frames that follow a present() may be the overlay's own (its changes and the
            // layout they lead to take a frame or two): their measurements ask for no further
            // present(), so that a window that stands still stays still. A frame or two of the
            // program's own after a long pause are shown with the next ones.
            property int framesSincePresent: 0

            function recordFrame(nanoseconds) {
                var now = Date.now();
                // A gap of a second is a window that stood still: start afresh.
                var last = recentCount > 0 ? recentArrivals[(recentIndex + smoothing - 1) % smoothing] : -1;
                if (last >= 0 && now - last > 1000)
                    recentCount = 0;
                if (++framesSincePresent > 2) {
                    changed = true;
                    awake = true;
                }
                if (nanoseconds < 0)
                    return; // a failed measurement
                recentTimes[recentIndex] = nanoseconds / 1e6;
                recentArrivals[recentIndex] = now;
                recentIndex = (recentIndex + 1) % smoothing;
                recentCount = Math.min(recentCount + 1, smoothing);
                // The first figures at once, so that the labels are never empty for long.
                if (!presented)
                    present();
            }

            // Shows what was measured since the last call: the graphs, and the labels.
            function present() {
                changed = false;
                presented = true;
                framesSincePresent = 0;
                renderTimeGraph.present();
                cpuGraph.present();
                if (stageTimes) {
                    stageTimes.present();
                    stageGraph.present();
                }
                cpuValue = cpuUsage.graphModel.currentValue;
                if (recentCount === 0)
                    return;
                var sum = 0;
                for (var i = 0; i < recentCount; ++i)
                    sum += recentTimes[(recentIndex + smoothing - 1 - i) % smoothing];
                renderTime = sum / recentCount;
                var newest = recentArrivals[(recentIndex + smoothing - 1) % smoothing];
                var oldest = recentArrivals[(recentIndex + smoothing - recentCount) % smoothing];
                frameRate = recentCount > 1 && newest > oldest ? (recentCount - 1) * 1000 / (newest - oldest) : 0;
            }

            // The CPU figure shown. It changes with the graphs, when frames have been measured: a
            // sample alone asks for no frame, as the sampling itself goes on only while frames come.
            property int cpuValue: 0

            // Every change to what the overlay shows is held until here, so that the overlay
            // never renders a frame of its own while the program animates: a QML Timer runs on
            // Qt's animation clock, so while the program animates it fires in the very tick
            // that advances the program's animations, and the changes join the frame those
            // request. It runs only while the program renders: a firing that finds nothing new
            // stops it, and the program's next frame starts it again, so that an idle program
            // is never woken by the overlay.
            Timer {
                objectName: "updateTimer"
                interval: overlay.updateInterval
                running: panel.awake
                repeat: true
                onTriggered: {
                    if (panel.changed)
                        panel.present();
                    else
                        panel.awake = false;
                }
            }

            RenderingTimes {
                id: renderingTimes
                timerType: overlay.timerType
                // Settled before the first frame is measured, so that no query is made there.
                trivialOnSoftwareRenderer: true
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

            // Records the stages only while they are shown.
            Loader {
                id: stagesLoader
                active: overlay.showStages
                sourceComponent: Overlay.StageTimes {
                    // One frame per pixel column of the graph; a few in the compact layout.
                    samples: overlay.compact ? 16 : Math.max(1, Math.round(stageGraph.width))
                    range: overlay.renderTimeRange
                    budget: overlay.frameBudget
                }
            }

            // The labels' glyphs and the graphs' solid block: one texture for all of them.
            TextureFromImage {
                id: glyphAtlas
                image: Overlay.GlyphAtlas.image
            }

            Rectangle {
                anchors.fill: parent
                radius: 4
                color: overlay.backgroundColor
            }

            // Compact: a line of text above each graph, which takes the whole width, and one
            // for the stages below them.
            readonly property real textLine: 15
            readonly property bool stagesShown: stageTimes !== null
            readonly property real graphWidth: overlay.compact ? width - 2 * overlay.padding
                                                               : width - 3 * overlay.padding - overlay.labelWidth
            readonly property real graphHeight: overlay.compact
                                                ? (height - 3 * overlay.padding - (stagesShown ? 3 : 2) * textLine) / 2
                                                : stagesShown ? (height - 4 * overlay.padding) / 3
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

            // The budget line's value, at the line's left end.
            Overlay.GlyphText {
                atlas: glyphAtlas
                objectName: "budgetText"
                readonly property real lineY: renderTimeGraph.height * (1 - overlay.frameBudget / overlay.renderTimeRange)
                readonly property bool above: lineY >= height
                visible: overlay.frameBudget >= 0 && overlay.frameBudget <= overlay.renderTimeRange
                         && (above || renderTimeGraph.height - lineY - 1 >= height)
                x: renderTimeGraph.x + 2
                // Above the line where there is room, else below it.
                y: renderTimeGraph.y + (above ? lineY - height : lineY + 1)
                color: overlay.budgetLineColor
                pixelSize: 9
                text: overlay.formatBudget(overlay.frameBudget)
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

            StageGraph {
                id: stageGraph
                visible: panel.stagesShown && !overlay.compact
                x: overlay.padding
                y: cpuGraph.y + cpuGraph.height + overlay.padding
                width: renderTimeGraph.width
                height: renderTimeGraph.height
                stages: panel.stageTimes
                budget: overlay.frameBudget <= overlay.renderTimeRange ? overlay.frameBudget : -1
                guiColor: overlay.guiStageColor
                syncColor: overlay.syncStageColor
                renderColor: overlay.renderStageColor
                swapColor: overlay.swapStageColor
                lineColor: overlay.budgetLineColor
            }

            // The largest stage of the slowest frame since the last update, in warningColor
            // when that frame was late.
            readonly property string stageText: stageTimes && stageTimes.largestStage !== ""
                                                ? stageTimes.largestStage + " " + overlay.formatRenderTime(stageTimes.largestStageTime)
                                                : "\u2013 ms"
            readonly property color stageTextColor: stageTimes && stageTimes.late ? overlay.warningColor : overlay.textColor

            readonly property string renderTimeText: overlay.formatRenderTime(renderTime)
            readonly property string frameRateText: Math.round(frameRate) + " fps"
            readonly property string methodText: (overlay.timerType === RenderingTimes.Automatic
                                                  && overlay.activeTimerType !== RenderingTimes.Automatic ? "auto: " : "")
                                                 + Overlay.TimingMethods.displayName(overlay.activeTimerType)
            readonly property string shortMethodText: Overlay.TimingMethods.shortDisplayName(overlay.activeTimerType)
            readonly property string cpuText: cpuValue + " %"
            readonly property string processorsText: "of " + cpuUsage.processorCount
                                                     + (cpuUsage.processorCount === 1 ? " CPU" : " CPUs")

            Column {
                objectName: "renderTimeLabel"
                visible: !overlay.compact
                x: renderTimeGraph.x + renderTimeGraph.width + overlay.padding
                y: renderTimeGraph.y
                width: overlay.labelWidth

                Overlay.GlyphText {
                    atlas: glyphAtlas
                    objectName: "renderTimeText"
                    width: parent.width
                    color: overlay.textColor
                    pixelSize: 18
                    bold: true
                    // Shrunk to fit rather than cut.
                    fit: true
                    minimumPixelSize: 5
                    text: panel.renderTimeText
                }
                Overlay.GlyphText {
                    atlas: glyphAtlas
                    objectName: "frameRateText"
                    width: parent.width
                    color: overlay.textColor
                    pixelSize: 11
                    fit: true
                    minimumPixelSize: 5
                    text: "render time, " + panel.frameRateText
                }
                Overlay.GlyphText {
                    atlas: glyphAtlas
                    objectName: "timerTypeText"
                    width: parent.width
                    color: overlay.textColor
                    opacity: 0.8
                    pixelSize: 11
                    fit: true
                    minimumPixelSize: 5
                    text: panel.methodText
                }
            }

            Column {
                objectName: "cpuLabel"
                visible: !overlay.compact
                x: cpuGraph.x + cpuGraph.width + overlay.padding
                y: cpuGraph.y
                width: overlay.labelWidth

                Overlay.GlyphText {
                    atlas: glyphAtlas
                    objectName: "cpuText"
                    width: parent.width
                    color: overlay.textColor
                    pixelSize: 18
                    bold: true
                    fit: true
                    minimumPixelSize: 5
                    text: panel.cpuText
                }
                Overlay.GlyphText {
                    atlas: glyphAtlas
                    objectName: "processorsText"
                    width: parent.width
                    color: overlay.textColor
                    pixelSize: 11
                    fit: true
                    minimumPixelSize: 5
                    text: panel.processorsText
                }
            }

            Column {
                objectName: "stageLabel"
                visible: panel.stagesShown && !overlay.compact
                x: stageGraph.x + stageGraph.width + overlay.padding
                y: stageGraph.y
                width: overlay.labelWidth

                Overlay.GlyphText {
                    atlas: glyphAtlas
                    objectName: "stageText"
                    width: parent.width
                    color: panel.stageTextColor
                    pixelSize: 18
                    bold: true
                    fit: true
                    minimumPixelSize: 5
                    text: panel.stageText
                }
                Overlay.GlyphText {
                    atlas: glyphAtlas
                    objectName: "stageLegendText"
                    width: parent.width
                    color: overlay.textColor
                    pixelSize: 11
                    fit: true
                    minimumPixelSize: 5
                    text: "GUI sync render swap"
                    wordColors: [overlay.guiStageColor, overlay.syncStageColor, overlay.renderStageColor, overlay.swapStageColor]
                }
            }

            Overlay.GlyphText {
                atlas: glyphAtlas
                objectName: "compactStageText"
                visible: panel.stagesShown && overlay.compact
                x: overlay.padding
                y: cpuGraph.y + cpuGraph.height
                width: panel.graphWidth
                height: panel.textLine
                color: panel.stageTextColor
                pixelSize: 11
                bold: true
                fit: true
                minimumPixelSize: 5
                text: panel.stageText
            }

            Overlay.GlyphText {
                atlas: glyphAtlas
                objectName: "compactRenderTimeText"
                visible: overlay.compact
                x: overlay.padding
                y: renderTimeGraph.y - panel.textLine
                width: panel.graphWidth
                height: panel.textLine
                color: overlay.textColor
                pixelSize: 11
                bold: true
                fit: true
                minimumPixelSize: 5
                text: panel.renderTimeText + "  " + panel.frameRateText + "  " + panel.shortMethodText
            }

            Overlay.GlyphText {
                atlas: glyphAtlas
                objectName: "compactCpuText"
                visible: overlay.compact
                x: overlay.padding
                y: cpuGraph.y - panel.textLine
                width: panel.graphWidth
                height: panel.textLine
                color: overlay.textColor
                pixelSize: 11
                bold: true
                fit: true
                minimumPixelSize: 5
                text: panel.cpuText + " " + panel.processorsText
            }
        }
    }
}
