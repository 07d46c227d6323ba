// appendValue against its floor: the same bytes filled and the same three signals emitted,
// with no receiver and with the QML bindings an overlay puts on a graph.
#include "benchmain.h"

#include "graphmodel.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>

#include <cstring>
#include <memory>

namespace {

// The least an append can do: fill the same pixels of an image of the same size and
// emit the same three signals.
class FloorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(int shift READ shift NOTIFY shiftChanged)
    Q_PROPERTY(int currentValue READ currentValue NOTIFY currentValueChanged)

public:
    explicit FloorModel(int samples)
        : m_image(samples, 1, QImage::Format_RGB32)
    {
        m_image.fill(0);
    }

    QImage image() const { return m_image; }
    int shift() const { return m_shift; }
    int currentValue() const { return m_currentValue; }

    void appendValue(int width, int value)
    {
        const int w = width;
        const int size = m_image.width();
        uchar *line = m_image.scanLine(0);
        if (w >= size) {
            std::memset(line, value, size_t(size) * 4);
        } else if (m_shift + w <= size) {
            std::memset(line + m_shift * 4, value, size_t(w) * 4);
        } else {
            std::memset(line + m_shift * 4, value, size_t(size - m_shift) * 4);
            std::memset(line, value, size_t(w - (size - m_shift)) * 4);
        }
        m_shift = (m_shift + w) % size;
        m_currentValue = value;
        Q_EMIT imageChanged();
        Q_EMIT shiftChanged();
        Q_EMIT currentValueChanged();
    }

Q_SIGNALS:
    void imageChanged();
    void shiftChanged();
    void currentValueChanged();

private:
    QImage m_image;
    int m_shift = 0;
    int m_currentValue = 0;
};

// The bindings an overlay has on a graph; `image` holds a copy of the graph's image, so
// every append detaches.
constexpr char bindingsQml[] = R"(
import QtQml 2.15
QtObject {
    property var image: graph.image
    property int shift: graph.shift
    property int currentValue: graph.currentValue
}
)";

// A QML engine whose bindings follow one graph, given to QML as the context property "graph".
class Bindings
{
public:
    explicit Bindings(QObject *graph)
        : m_context(m_engine.rootContext())
        , m_component(&m_engine)
    {
        m_context.setContextProperty(QStringLiteral("graph"), graph);
        m_component.setData(bindingsQml, QUrl());
        m_object.reset(m_component.create(&m_context));
    }

    QObject *object() const { return m_object.get(); }

private:
    QQmlEngine m_engine;
    QQmlContext m_context;
    QQmlComponent m_component;
    std::unique_ptr<QObject> m_object;
};

std::unique_ptr<TVXGraphModel> makeModel(TVXGraphModel *, int samples)
{
    std::unique_ptr<TVXGraphModel> model(new TVXGraphModel(nullptr));
    model->setSamples(samples);
    return model;
}

std::unique_ptr<FloorModel> makeModel(FloorModel *, int samples)
{
    return std::unique_ptr<FloorModel>(new FloorModel(samples));
}

template<typename Model>
void appendValue(benchmark::State &state, bool bound)
{
    const int samples = int(state.range(0));
    const int width = int(state.range(1));
    auto model = makeModel(static_cast<Model *>(nullptr), samples);
    std::unique_ptr<Bindings> bindings;
    if (bound) {
        bindings.reset(new Bindings(model.get()));
        model->appendValue(1, 1);
        // The bound copy must share the graph's pixels, or there would be no detach to measure.
        const QImage held = bindings->object() ? bindings->object()->property("image").value<QImage>() : QImage();
        if (held.isNull() || held.constBits() != model->image().constBits()) {
            state.SkipWithError("the QML binding does not hold the graph's image");
            return;
        }
    }

    int value = 0;
    for (auto _ : state)
        model->appendValue(width, ++value);
    if (!std::is_same<Model, FloorModel>::value)
        state.SetLabel("ratio<=1.5");
}

} // namespace

void tvxRegisterBenchmarks()
{
    for (const bool bound : {false, true}) {
        const std::string receivers = bound ? "/qmlbindings" : "/noreceiver";
        for (const auto &[name, function] : {
                 std::make_pair(std::string("GraphModel"), &appendValue<TVXGraphModel>),
                 std::make_pair(std::string("GraphModelFloor"), &appendValue<FloorModel>)}) {
            auto *b = benchmark::RegisterBenchmark((name + receivers).c_str(), function, bound);
            b->ArgNames({"samples", "width"});
            for (const int samples : {100, 1000})
                for (const int width : {1, 10, 100, 1000})
                    b->Args({samples, width});
        }
    }
}

#include "bench_graphmodel.moc"
