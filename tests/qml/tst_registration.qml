import QtQuick 2.15
import QtTest 1.15

TestCase {
    id: testCase
    name: "Registration"

    function create(source) {
        return createTemporaryQmlObject(source, testCase)
    }

    function test_types_data() {
        var rows = []
        for (var version of ["0.1", "1.0"]) {
            for (var type of ["RenderingTimes", "CpuUsage", "TextureFromImage"])
                rows.push({ tag: type + " " + version, version: version, type: type })
        }
        return rows
    }

    function test_types(data) {
        var object = create("import Talvor.PerformanceMetrics " + data.version + "\n" + data.type + " {}")
        verify(object, data.type + " at " + data.version)
        verify(object instanceof Item)
    }

    function test_graphModelHasNoElementName_data() {
        return [
            { tag: "class name", name: "TVXGraphModel" },
            { tag: "plain name", name: "GraphModel" },
        ]
    }

    function test_graphModelHasNoElementName(data) {
        var failed = false
        try {
            create("import Talvor.PerformanceMetrics 1.0\n" + data.name + " {}")
        } catch (e) {
            failed = true
        }
        verify(failed, data.name + " must not be creatable")
    }

    function test_graphModelThroughItems_data() {
        return [
            { tag: "CpuUsage", type: "CpuUsage" },
            { tag: "RenderingTimes", type: "RenderingTimes" },
        ]
    }

    function test_graphModelThroughItems(data) {
        var item = create("import Talvor.PerformanceMetrics 1.0\n" + data.type + " {}")
        var model = item.graphModel
        verify(model)
        compare(model.samples, 100)
        compare(model.shift, 0)
        compare(model.currentValue, 0)
        verify(model.image !== undefined)

        var changes = 0
        model.samplesChanged.connect(function() { changes++ })
        model.samples = 40
        compare(model.samples, 40)
        compare(changes, 1)
        model.samples = 40
        compare(changes, 1)

        // Read-only from QML.
        var failed = false
        try { model.shift = 3 } catch (e) { failed = true }
        verify(failed)
        compare(model.shift, 0)
    }

    function test_overlayFlag() {
        var object = create("import QtQml 2.15\nimport Talvor.PerformanceMetrics 1.0\n"
                            + "QtObject { property var flag: performanceOverlayEnabled }")
        compare(typeof object.flag, "boolean")
    }
}
