import QtQuick 2.15
import Talvor.PerformanceMetrics 1.0

// An on-screen graph of its window's render times and the process's CPU usage.
// It never takes input: clicks and keys reach the scene beneath.
Item {
    id: overlay

    // Whether the overlay is shown and measuring. Follows PERFORMANCE_OVERLAY unless set;
    // while false, no measuring item exists.
    property bool active: performanceOverlayEnabled
    // The timing method for render times: a RenderingTimes.TimerType value.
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

    property color backgroundColor: "#c8101010"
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
    property real labelWidth: 112

    // The measuring items, while active; null otherwise.
    readonly property RenderingTimes renderingTimes: content.item ? content.item.renderingTimes : null
    readonly property CpuUsage cpuUsage: content.item ? content.item.cpuUsage : null
    // The graphs, for their geometry and shaders, while active; null otherwise.
    readonly property Item renderTimeGraph: content.item ? content.item.renderTimeGraph : null
    readonly property Item cpuGraph: content.item ? content.item.cpuGraph : null

    implicitWidth: 340
    implicitHeight: 118
    visible: active
    enabled: false

    function timerTypeName(type) {
        switch (type) {
        case RenderingTimes.Trivial: return "CPU clock + glFinish";
        case RenderingTimes.ARBTimerQuery: return "ARB timer query";
        case RenderingTimes.EXTTimerQuery: return "EXT timer query";
        default: return "automatic";
        }
    }

    Loader {
        id: content
        anchors.fill: parent
        active: overlay.active

        sourceComponent: Item {
            readonly property alias renderingTimes: renderingTimes
            readonly property alias cpuUsage: cpuUsage
            readonly property alias renderTimeGraph: renderTimeGraph
            readonly property alias cpuGraph: cpuGraph

            RenderingTimes {
                id: renderingTimes
                timerType: overlay.timerType
                period: overlay.period
                // One sample per pixel column of the graph.
                samples: Math.max(1, Math.round(renderTimeGraph.width))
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

            BarGraph {
                id: renderTimeGraph
                x: overlay.padding
                y: overlay.padding
                width: Math.max(1, Math.round(parent.width - 3 * overlay.padding - overlay.labelWidth))
                height: Math.max(1, Math.round((parent.height - 3 * overlay.padding) / 2))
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
                y: renderTimeGraph.y + renderTimeGraph.height + overlay.padding
                width: renderTimeGraph.width
                height: renderTimeGraph.height
                model: cpuUsage.graphModel
                range: 100
                barColor: overlay.cpuColor
            }

            Column {
                objectName: "renderTimeLabel"
                x: renderTimeGraph.x + renderTimeGraph.width + overlay.padding
                y: renderTimeGraph.y
                width: overlay.labelWidth

                Text {
                    objectName: "renderTimeText"
                    width: parent.width
                    color: overlay.textColor
                    font.pixelSize: 18
                    font.bold: true
                    text: renderingTimes.graphModel.currentValue + " ms"
                }
                Text {
                    width: parent.width
                    color: overlay.textColor
                    font.pixelSize: 11
                    text: "render time"
                }
                Text {
                    objectName: "timerTypeText"
                    width: parent.width
                    color: overlay.textColor
                    opacity: 0.8
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    text: overlay.timerTypeName(overlay.timerType)
                }
            }

            Column {
                x: cpuGraph.x + cpuGraph.width + overlay.padding
                y: cpuGraph.y
                width: overlay.labelWidth

                Text {
                    objectName: "cpuText"
                    width: parent.width
                    color: overlay.textColor
                    font.pixelSize: 18
                    font.bold: true
                    text: cpuUsage.graphModel.currentValue + " %"
                }
                Text {
                    width: parent.width
                    color: overlay.textColor
                    font.pixelSize: 11
                    text: "CPU usage"
                }
            }
        }
    }
}
