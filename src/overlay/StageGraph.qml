import QtQuick 2.15
import Talvor.PerformanceMetrics 1.0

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

    TextureFromImage {
        id: texture
    }

    // Shows the stages as they are now; the graph changes only here.
    function present() {
        if (!stages)
            return;
        texture.image = stages.image;
        shader.shift = stages.shift;
        shader.samples = Math.max(stages.samples, 1);
    }

    onStagesChanged: present()

    ShaderEffect {
        id: shader
        anchors.fill: parent

        property variant source: texture
        property real shift: 0
        property real samples: 1
        property real budget: graph.stages && graph.budget >= 0 ? graph.budget / graph.stages.range : -1
        property real pixelHeight: height
        property color guiColor: graph.guiColor
        property color syncColor: graph.syncColor
        property color renderColor: graph.renderColor
        property color swapColor: graph.swapColor
        property color lineColor: graph.lineColor

        fragmentShader: Qt.resolvedUrl("stagegraph.frag")
    }
}
