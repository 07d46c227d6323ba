#ifndef TVX_GRAPHMODEL_H
#define TVX_GRAPHMODEL_H

#include <QtCore/QObject>
#include <QtGui/QImage>

// A bar graph kept as a ring image one pixel high; each value fills a run of pixels.
class TVXGraphModel : public QObject
{
    Q_OBJECT
    // The graph: `samples` x 1 pixels, Format_RGB32, every byte of a written pixel the value modulo 256.
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    // Pixel where the next run starts, which is also where the oldest data begins.
    Q_PROPERTY(int shift READ shift NOTIFY shiftChanged)
    // Number of pixels in the ring; a new count starts an empty graph.
    Q_PROPERTY(int samples READ samples WRITE setSamples NOTIFY samplesChanged)
    // The value last appended, unclipped.
    Q_PROPERTY(int currentValue READ currentValue NOTIFY currentValueChanged)

public:
    explicit TVXGraphModel(QObject *parent);
    ~TVXGraphModel() override;

    QImage image() const { return m_image; }
    int shift() const { return m_shift; }
    int samples() const { return m_samples; }
    int currentValue() const { return m_currentValue; }

    void setSamples(int samples);

    // Fills `width` pixels (at least one) from `shift` onwards with `value`, wrapping at the right edge.
    void appendValue(int width, int value);

Q_SIGNALS:
    void imageChanged();
    void shiftChanged();
    void samplesChanged();
    void currentValueChanged();

private:
    Q_DISABLE_COPY(TVXGraphModel)

    QImage m_image;
    int m_shift = 0;
    int m_samples = 100;
    int m_currentValue = 0;
};

#endif
