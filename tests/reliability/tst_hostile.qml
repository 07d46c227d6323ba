import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import Talvor.PerformanceMetrics 1.0

// Random writes of hostile values to every item and graph model from QML, hostile frames, and
// items moved between two rendering windows and out of them; after every step the models and
// properties still hold what they must.
TestCase {
    id: testCase
    name: "Hostile"
    when: windowShown
    width: 240
    height: 120

    readonly property int intMax: 2147483647
    readonly property int intMin: -2147483648
    // Counts up to this must always give an image.
    readonly property int largestCheckedCount: 1048576
    readonly property int maxSteps: 1500
    readonly property int maxMilliseconds: 2000

    // Numbers QML may write to an int property, in range or not, whole or not.
    readonly property var hostileNumbers: [0, 1, -1, 2, intMin, intMin + 1, intMax, intMax - 1,
        100, 500, 1000, 5000, 1073741824, 2.5, -0.5, 0.999, 1e12, -1e12, 4294967297, NaN, Infinity, -Infinity]
    readonly property var hostileOthers: ["100", "", "abc", true, null, undefined, ({}), []]
    readonly property var hostileCounts: [0, -1, -100, intMin, intMax, 536870913, 268435456, 1, 2,
        largestCheckedCount, 2.5, 1e12, NaN, -Infinity, "7"]
    readonly property var hostileTypes: [0, 1, 2, 3, 4, -1, 42, intMax, intMin, 2.5, "Trivial", "nonsense", null]
    // Render times in nanoseconds; JavaScript numbers carry integers exactly up to 2^53.
    readonly property var hostileTimes: [0, -1, 1, 999999, 1000000, 1000001, 16600000,
        2147483647000000, 2147483647000001, -2147483648000000, -2147483648000001,
        9007199254740992, -9007199254740992, 1e18, -1e18]

    Rectangle {
        width: 10
        height: 10
        color: "red"
        NumberAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite }
    }

    Window {
        id: otherWindow
        x: 300
        width: 100
        height: 80
        visible: true
        Rectangle {
            width: 10
            height: 10
            color: "blue"
            NumberAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite }
        }
    }

    Component {
        id: sceneComponent
        Item {
            property alias times: times
            property alias cpu: cpu
            property alias texture: texture
            property alias wanderingTexture: wanderingTexture
            RenderingTimes { id: times }
            CpuUsage { id: cpu }
            TextureFromImage { id: texture; width: 64; height: 8 }
            TextureFromImage { id: wanderingTexture; width: 8; height: 8 }
            ShaderEffect { width: 64; height: 8; property variant source: texture }
        }
    }

    // Integers in [0, n), from a 32-bit state.
    function generator(state) {
        var a = state >>> 0
        return function(n) {
            a = (a + 0x6D2B79F5) | 0
            var t = Math.imul(a ^ (a >>> 15), 1 | a)
            t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
            return ((t ^ (t >>> 14)) >>> 0) % n
        }
    }

    function isInt(v) {
        return typeof v === "number" && Number.isInteger(v) && v >= intMin && v <= intMax
    }

    function show(v) {
        return typeof v === "string" ? JSON.stringify(v) : String(v)
    }

    // Writes `value` to `object[name]`. `accepts(v)` says whether a whole int in range is
    // valid (null: either way). A valid new int is taken with one signal; a refused or equal one
    // leaves the old value and emits nothing; anything else may go either way, but never half.
    function write(object, name, value, accepts) {
        var old = object[name]
        var signals = 0
        var count = function() { signals++ }
        object[name + "Changed"].connect(count)
        try {
            object[name] = value
        } catch (e) {
            // a refusal by QML itself, checked like any other
        }
        object[name + "Changed"].disconnect(count)
        var now = object[name]
        var what = name + " " + old + " -> " + show(value) + " became " + now + " with " + signals + " signals"
        var verdict = isInt(value) ? accepts(value) : null
        if (verdict === true && value !== old)
            return now === value && signals === 1 ? "" : what + " (should be taken)"
        if (verdict === false || (verdict === true && value === old))
            return now === old && signals === 0 ? "" : what + " (should be refused)"
        if (now === old)
            return signals === 0 ? "" : what
        return signals === 1 ? "" : what
    }

    function expectedMilliseconds(ns) {
        return Math.max(intMin, Math.min(intMax, Math.ceil(ns / 1000000)))
    }

    function modelInvariants(label, model) {
        var samples = model.samples
        var shift = model.shift
        var width = hostile.imageWidth(model.image)
        if (samples > 0 && (shift < 0 || shift >= samples))
            return label + ": shift " + shift + " outside [0, " + samples + ")"
        if (samples <= 0 && shift !== 0)
            return label + ": shift " + shift + " with " + samples + " samples"
        if (samples > 0 && samples <= largestCheckedCount && width !== samples)
            return label + ": image width " + width + " for " + samples + " samples"
        if (width > 0 && width !== samples)
            return label + ": image width " + width + " for " + samples + " samples"
        return ""
    }

    function invariants(scene) {
        var problem = modelInvariants("times", scene.times.graphModel)
                || modelInvariants("cpu", scene.cpu.graphModel)
        if (!problem && scene.times.period <= 0)
            problem = "times.period " + scene.times.period
        if (!problem && scene.times.samples !== scene.times.graphModel.samples)
            problem = "times.samples " + scene.times.samples + ", its model's " + scene.times.graphModel.samples
        if (!problem && (scene.cpu.samplingInterval <= 0 || scene.cpu.period <= 0))
            problem = "cpu.period " + scene.cpu.period + ", samplingInterval " + scene.cpu.samplingInterval
        return problem
    }

    function any(v) {
        return null
    }

    function test_randomised_data() {
        return hostile.seeds.map(function(s, i) {
            return { tag: i === 0 ? "fixed seed" : "seed of this run", seed: s.seed, state: s.state }
        })
    }

    function test_randomised(data) {
        var rng = generator(data.state)
        var pick = function(list) { return list[rng(list.length)] }
        var number = function() {
            switch (rng(4)) {
            case 0: return pick(hostileNumbers)
            case 1: return pick(hostileOthers)
            case 2: return rng(4294967296) - 2147483648
            default: return rng(2001) - 1000
            }
        }
        var count = function() { return rng(3) === 0 ? pick(hostileCounts) : rng(500) + 1 }
        var places = [testCase, otherWindow.contentItem, null]

        var scene = createTemporaryObject(sceneComponent, testCase)
        verify(scene)
        var recent = []
        var started = Date.now()
        var step = 0
        for (; step < maxSteps && Date.now() - started < maxMilliseconds; ++step) {
            var problem = ""
            var what = ""
            var v
            switch (rng(12)) {
            case 0:
                v = number()
                what = "times.period = " + show(v)
                problem = write(scene.times, "period", v, function(p) { return p > 0 })
                break
            case 1:
                v = count()
                what = "times.samples = " + show(v)
                problem = write(scene.times, "samples", v, function() { return true })
                break
            case 2:
                v = pick(hostileTypes)
                what = "times.timerType = " + show(v)
                problem = write(scene.times, "timerType", v, function(t) { return t >= 0 && t <= 3 ? true : null })
                break
            case 3:
                v = count()
                what = "times.graphModel.samples = " + show(v)
                problem = write(scene.times.graphModel, "samples", v, function() { return true })
                break
            case 4: {
                v = pick(hostileTimes)
                what = "times.frameRendered(" + v + ")"
                var appends = 0
                var counter = function() { appends++ }
                scene.times.graphModel.currentValueChanged.connect(counter)
                scene.times.frameRendered(v)
                scene.times.graphModel.currentValueChanged.disconnect(counter)
                if (appends === 2 && scene.times.graphModel.currentValue !== expectedMilliseconds(v))
                    problem = "a frame of " + v + " ns was graphed as " + scene.times.graphModel.currentValue + " ms"
                else if (appends !== 0 && appends !== 2)
                    problem = "one frame made " + appends + " appends"
                break
            }
            case 5:
                v = number()
                what = "cpu.period = " + show(v)
                problem = write(scene.cpu, "period", v, function(p) { return p > 0 })
                break
            case 6:
                v = number()
                what = "cpu.samplingInterval = " + show(v)
                problem = write(scene.cpu, "samplingInterval", v, function(i) { return i > 0 })
                break
            case 7:
                v = count()
                what = "cpu.graphModel.samples = " + show(v)
                problem = write(scene.cpu.graphModel, "samples", v, function() { return true })
                break
            case 8: {
                var images = [scene.times.graphModel.image, scene.cpu.graphModel.image, scene.texture.image,
                              scene.wanderingTexture.image, null, undefined, "image"]
                var which = rng(images.length)
                what = "texture.image = image " + which
                if (which === 2) // the same image again
                    problem = write(scene.texture, "image", images[which], function() { return false })
                else
                    problem = write(scene.texture, "image", images[which], any)
                break
            }
            case 9: {
                var items = [scene.times, scene.cpu, scene.wanderingTexture]
                var item = pick(items)
                var place = pick(places)
                what = ["times", "cpu", "wanderingTexture"][items.indexOf(item)] + " into "
                        + (place === testCase ? "this window" : place ? "the other window" : "no window")
                item.parent = place
                if (item === scene.wanderingTexture)
                    item.image = pick([scene.times.graphModel.image, scene.cpu.graphModel.image])
                break
            }
            default:
                v = rng(8)
                what = "frames for " + v + " ms"
                wait(v)
                break
            }
            if (!problem)
                problem = invariants(scene)
            recent.push(what)
            if (recent.length > 8)
                recent.shift()
            verify(!problem, "seed " + data.seed + " (TVX_SEED=" + data.seed + " repeats it), step " + step + ": "
                   + problem + "\n   last steps: " + recent.join("; "))
        }
        // Out of the windows before the scene goes: items destroyed in a rendering window are
        // the churn test's part.
        scene.times.parent = null
        scene.cpu.parent = null
        console.info("seed " + data.seed + ": " + step + " steps")
    }
}
