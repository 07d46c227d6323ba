import QtQuick 2.15
import Talvor.PerformanceMetrics 1.0

// One graph model drawn as bars, oldest sample at the left, `range` at the full height.
Item {
    id: graph

    // The graph model to draw (a measuring item's graphModel).
    property QtObject model: null
    // The value drawn at the full height; larger values are cut off there.
    property real range: 100
    // Values above it are drawn in warningColor, and a line marks it; negative for neither.
    property real budget: -1
    property color barColor: "white"
    property color warningColor: barColor
    property color lineColor: "transparent"

    TextureFromImage {
        id: texture
    }

    // Shows the model as it is now. The graph changes only here, so that its owner decides
    // in which frames it changes.
    function present() {
        if (!model)
            return;
        texture.image = model.image;
        shader.shift = model.shift;
        shader.samples = Math.max(model.samples, 1);
    }

    onModelChanged: present()

    ShaderEffect {
        id: shader
        anchors.fill: parent

        property variant source: texture
        property real shift: 0
        property real samples: 1
        property real range: graph.range
        property real budget: graph.budget
        property real pixelHeight: height
        property color barColor: graph.barColor
        property color warningColor: graph.warningColor
        property color lineColor: graph.lineColor

        fragmentShader: Qt.resolvedUrl("bargraph.frag")
    }
}
