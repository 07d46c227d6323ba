// Owned by its measuring item, as a QObject child, and used only on the GUI thread: every
// append, resize and read of the image happens there.
#include "graphmodel.h"

#include <cstring>

namespace {

QImage makeGraphImage(int samples)
{
    // A count of 0 or less, or one too large to allocate, gives a null image.
    QImage image(qMax(samples, 0), 1, QImage::Format_RGB32);
    image.fill(0);
    return image;
}

} // namespace

TVXGraphModel::TVXGraphModel(QObject *parent)
    : QObject(parent)
    , m_image(makeGraphImage(100))
{
}

TVXGraphModel::~TVXGraphModel() = default;

void TVXGraphModel::setSamples(int samples)
{
    if (samples == m_samples)
        return;
    m_samples = samples;
    m_image = makeGraphImage(samples);
    // The new graph is empty, so a shift past its end can restart at the left edge.
    const bool shiftMoved = m_shift >= qMax(samples, 1);
    if (shiftMoved)
        m_shift = 0;
    Q_EMIT samplesChanged();
    Q_EMIT imageChanged();
    if (shiftMoved)
        Q_EMIT shiftChanged();
}

void TVXGraphModel::appendValue(int width, int value)
{
    const int w = qMax(width, 1);
    const int imageWidth = m_image.width();
    if (imageWidth > 0) {
        auto *line = m_image.scanLine(0); // detaches from copies handed out earlier
        const int byte = value & 0xff;
        if (w >= imageWidth) {
            std::memset(line, byte, size_t(imageWidth) * 4);
        } else if (m_shift + w <= imageWidth) {
            std::memset(line + size_t(m_shift) * 4, byte, size_t(w) * 4);
        } else {
            const int first = imageWidth - m_shift;
            std::memset(line + size_t(m_shift) * 4, byte, size_t(first) * 4);
            std::memset(line, byte, size_t(w - first) * 4);
        }
    }
    m_currentValue = value;
    // 64-bit sum: a width near INT_MAX must not overflow. No ring, no position.
    m_shift = m_samples > 0 ? int((qint64(m_shift) + w) % m_samples) : 0;
    Q_EMIT imageChanged();
    Q_EMIT shiftChanged();
    Q_EMIT currentValueChanged();
}
