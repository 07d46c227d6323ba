import QtQuick 2.15
import Talvor.PerformanceOverlay 1.0 as Overlay

// A StageTimes graph drawn as stacked bars, oldest frame at the left, `range` at the full height.
Item {
    id: graph

    // The StageTimes to draw.
    property QtObject stages: null
    // The frame budget in milliseconds, marked by a line; negative for none.
    property real budget: -1
    property color guiColor: "white"
    property color syncColor: "white"
    property color renderColor: "white"
    property color swapColor: "white"
    property color lineColor: "transparent"
    // The texture provider of the overlay's glyph image, which the bars are drawn with.
    property Item atlas: null

    // Shows the stages as they are now; the graph changes only here.
    function present() {
        if (!stages)
            return;
        bars.image = stages.image;
        bars.shift = stages.shift;
        bars.samples = Math.max(stages.samples, 1);
    }

    onStagesChanged: present()

    Overlay.Bars {
        id: bars
        anchors.fill: parent
        atlas: graph.atlas
        // Each of the image's channels holds 255ths of the full height.
        range: 255
        budget: graph.stages && graph.budget >= 0 ? graph.budget / graph.stages.range * 255 : -1
        stackColors: [graph.guiColor, graph.syncColor, graph.renderColor, graph.swapColor]
        lineColor: graph.lineColor
    }
}
