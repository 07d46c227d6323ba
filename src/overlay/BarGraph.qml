import QtQuick 2.15
import Talvor.PerformanceOverlay 1.0 as Overlay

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
    // The texture provider of the overlay's glyph image, which the bars are drawn with.
    property Item atlas: null

    // Shows the model as it is now. The graph changes only here, so that its owner decides
    // in which frames it changes.
    function present() {
        if (!model)
            return;
        bars.image = model.image;
        bars.shift = model.shift;
        bars.samples = Math.max(model.samples, 1);
    }

    onModelChanged: present()

    Overlay.Bars {
        id: bars
        anchors.fill: parent
        atlas: graph.atlas
        range: graph.range
        budget: graph.budget
        barColor: graph.barColor
        warningColor: graph.warningColor
        lineColor: graph.lineColor
    }
}
