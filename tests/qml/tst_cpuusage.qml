import QtQuick 2.15
import QtTest 1.15
import Talvor.PerformanceMetrics 1.0

TestCase {
    id: testCase
    name: "CpuUsage"
    when: windowShown

    Component {
        id: cpuComponent
        CpuUsage {}
    }

    function test_defaults() {
        var cpu = createTemporaryObject(cpuComponent, testCase)
        compare(cpu.period, 5000)
        compare(cpu.samplingInterval, 500)
        compare(cpu.graphModel.samples, 100)
    }

    function test_defaultsSetExplicitly() {
        var cpu = createTemporaryQmlObject("import Talvor.PerformanceMetrics 1.0\n"
                                           + "CpuUsage { period: 5000; samplingInterval: 500 }", testCase)
        compare(cpu.graphModel.samples, 100)
    }

    function test_setters() {
        var cpu = createTemporaryObject(cpuComponent, testCase)
        var periodChanges = 0
        cpu.periodChanged.connect(function() { periodChanges++ })
        cpu.period = 10000
        compare(cpu.graphModel.samples, 20)
        compare(periodChanges, 1)
        cpu.samplingInterval = 250
        compare(cpu.graphModel.samples, 40)
    }

    function test_refused_data() {
        return [
            { tag: "interval 0", property: "samplingInterval", value: 0 },
            { tag: "negative interval", property: "samplingInterval", value: -100 },
            { tag: "period 0", property: "period", value: 0 },
            { tag: "negative period", property: "period", value: -1 },
        ]
    }

    function test_refused(data) {
        var cpu = createTemporaryObject(cpuComponent, testCase)
        var signals = 0
        cpu.periodChanged.connect(function() { signals++ })
        cpu.samplingIntervalChanged.connect(function() { signals++ })
        cpu[data.property] = data.value
        compare(cpu.period, 5000)
        compare(cpu.samplingInterval, 500)
        compare(cpu.graphModel.samples, 100)
        compare(signals, 0)
    }

    // QML assigns an object's properties in an order of its own; every positive pair arrives.
    function test_pairInAnyOrder_data() {
        return [
            { tag: "long, period first", source: "period: 60000; samplingInterval: 10000", period: 60000, samplingInterval: 10000, samples: 6 },
            { tag: "long, interval first", source: "samplingInterval: 10000; period: 60000", period: 60000, samplingInterval: 10000, samples: 6 },
            { tag: "short, interval first", source: "samplingInterval: 100; period: 200", period: 200, samplingInterval: 100, samples: 2 },
            { tag: "short, period first", source: "period: 200; samplingInterval: 100", period: 200, samplingInterval: 100, samples: 2 },
            { tag: "interval above period", source: "period: 100; samplingInterval: 250", period: 100, samplingInterval: 250, samples: 1 },
        ]
    }

    function test_pairInAnyOrder(data) {
        var cpu = createTemporaryQmlObject("import Talvor.PerformanceMetrics 1.0\n"
                                           + "CpuUsage { " + data.source + " }", testCase)
        compare(cpu.period, data.period)
        compare(cpu.samplingInterval, data.samplingInterval)
        compare(cpu.graphModel.samples, data.samples)
    }

    function test_pairFromBindings() {
        var cpu = createTemporaryQmlObject("import Talvor.PerformanceMetrics 1.0\n"
                                           + "CpuUsage { property bool slow: false\n"
                                           + "    period: slow ? 60000 : 5000; samplingInterval: slow ? 10000 : 500 }", testCase)
        compare(cpu.period, 5000)
        compare(cpu.samplingInterval, 500)
        compare(cpu.graphModel.samples, 100)
        for (var round = 0; round < 2; ++round) {
            cpu.slow = true
            compare(cpu.period, 60000)
            compare(cpu.samplingInterval, 10000)
            compare(cpu.graphModel.samples, 6)
            cpu.slow = false
            compare(cpu.period, 5000)
            compare(cpu.samplingInterval, 500)
            compare(cpu.graphModel.samples, 10)
        }
    }

    function test_samplesInAWindow() {
        var cpu = createTemporaryQmlObject("import Talvor.PerformanceMetrics 1.0\n"
                                           + "CpuUsage { samplingInterval: 50 }", testCase)
        var appended = 0
        cpu.graphModel.currentValueChanged.connect(function() { appended++ })
        // Keep the window rendering so that the item does not go idle.
        var spinner = createTemporaryQmlObject("import QtQuick 2.15\n"
            + "Rectangle { width: 10; height: 10; NumberAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite } }", testCase)
        tryVerify(function() { return appended >= 3 }, 5000)
        verify(cpu.graphModel.shift >= 0 && cpu.graphModel.shift < cpu.graphModel.samples)
        spinner.destroy()
    }
}
