import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import Talvor.PerformanceMetrics 1.0

TestCase {
    id: testCase
    name: "RenderingTimes"
    when: windowShown

    Component {
        id: measured
        RenderingTimes {
            id: times
            property int frames: 0
            property real smallestRenderTime: Infinity
            width: 40; height: 40
            onFrameRendered: {
                frames++
                smallestRenderTime = Math.min(smallestRenderTime, renderTime)
            }
            // Asks for a frame every 16 ms. A forced update, because under the test
            // runner's threaded loop a changed scene alone may not be rendered.
            Timer {
                interval: 16; repeat: true; running: true
                onTriggered: if (times.Window.window) times.Window.window.update()
            }
        }
    }

    SignalSpy {
        id: spy
    }

    function create(version, body) {
        return createTemporaryQmlObject("import Talvor.PerformanceMetrics " + version + "\n"
                                        + "RenderingTimes { " + (body || "") + " }", testCase)
    }

    function test_defaults_data() {
        return [
            { tag: "0.1", version: "0.1" },
            { tag: "1.0", version: "1.0" },
        ]
    }

    function test_defaults(data) {
        var times = create(data.version)
        verify(times)
        compare(times.period, 1000)
        compare(times.samples, 100)
        compare(times.timerType, RenderingTimes.Automatic)
        verify(times.graphModel)
        compare(times.graphModel.samples, 100)
        compare(times.graphModel.currentValue, 0)
    }

    function test_timerTypeEnum_data() {
        return [
            { tag: "Automatic", key: "Automatic", value: 0 },
            { tag: "Trivial", key: "Trivial", value: 1 },
            { tag: "ARBTimerQuery", key: "ARBTimerQuery", value: 2 },
            { tag: "EXTTimerQuery", key: "EXTTimerQuery", value: 3 },
        ]
    }

    function test_timerTypeEnum(data) {
        compare(RenderingTimes[data.key], data.value)
        for (var version of ["0.1", "1.0"]) {
            var times = create(version, "timerType: RenderingTimes." + data.key)
            compare(times.timerType, data.value, version)
        }
    }

    // A number literal names no key of the enumeration, so the document does not compile;
    // users write the enum form.
    function test_timerTypeNumberLiteral() {
        var message = ""
        try {
            create("1.0", "timerType: 2")
        } catch (e) {
            message = e.qmlErrors[0].message
        }
        verify(message.indexOf("unknown enumeration") !== -1, message)
    }

    function test_writable() {
        var times = create("1.0")
        spy.target = times
        spy.signalName = "timerTypeChanged"
        spy.clear()
        times.timerType = RenderingTimes.EXTTimerQuery
        compare(times.timerType, RenderingTimes.EXTTimerQuery)
        compare(spy.count, 1)
        times.timerType = RenderingTimes.EXTTimerQuery
        compare(spy.count, 1)

        times.period = 2000
        compare(times.period, 2000)
        times.period = 0
        compare(times.period, 2000)
        times.period = -10
        compare(times.period, 2000)

        times.samples = 50
        compare(times.samples, 50)
        compare(times.graphModel.samples, 50)
    }

    function test_frameRendered_data() {
        return [
            { tag: "Automatic", type: RenderingTimes.Automatic },
            { tag: "Trivial", type: RenderingTimes.Trivial },
        ]
    }

    function test_frameRendered(data) {
        var times = createTemporaryObject(measured, testCase, { timerType: data.type })
        verify(times)
        tryVerify(function() { return times.frames >= 5 }, 5000)
        verify(times.smallestRenderTime > 0, "smallest " + times.smallestRenderTime)
        // Render times are nanoseconds; the graph holds whole milliseconds, rounded up.
        tryVerify(function() { return times.graphModel.currentValue >= 1 }, 5000)
    }
}
