#include "overlaytoggle.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>

namespace {

constexpr int modifierMask = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

OverlayToggle::OverlayToggle(const QKeySequence &key, QObject *parent)
    : QObject(parent)
    , m_key(key)
    // An application that handles or ignores SIGUSR1 itself keeps it.
    , m_signal({SIGUSR1}, SignalWatcher::Takeover::FromDefault)
{
    if (!m_key.isEmpty())
        QCoreApplication::instance()->installEventFilter(this);
    // Signals that came together count one by one: two of them leave the overlay as it was.
    connect(&m_signal, &SignalWatcher::received, this, &OverlayToggle::toggle);
}

OverlayToggle::~OverlayToggle()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool OverlayToggle::parseKey(const QString &text, QKeySequence *key)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        *key = QKeySequence();
        return true;
    }
    const QKeySequence sequence = QKeySequence::fromString(trimmed, QKeySequence::PortableText);
    if (sequence.count() != 1)
        return false;
    const int code = sequence[0] & ~modifierMask & ~Qt::KeypadModifier;
    // A modifier alone, or a name Qt does not know, is no key to press.
    if (code == 0 || code == Qt::Key_unknown || code == Qt::Key_Shift || code == Qt::Key_Control || code == Qt::Key_Alt
            || code == Qt::Key_Meta)
        return false;
    *key = sequence;
    return true;
}

void OverlayToggle::toggle()
{
    m_shown = !m_shown;
    Q_EMIT shownChanged(m_shown);
}

bool OverlayToggle::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: only a key press of the combination, on its
    // way into a window, is looked at.
    if (event->type() != QEvent::KeyPress || m_delivering > 0 || !watched->isWindowType())
        return false;
    auto *press = static_cast<QKeyEvent *>(event);
    if (press->isAutoRepeat() || (int(press->modifiers() & modifierMask) | press->key()) != m_key[0])
        return false;
    // The application has it first. A shortcut of its own for the combination took it before it
    // came here; an item or widget that takes the key accepts it. Only a key press that nothing
    // accepted toggles.
    ++m_delivering;
    press->ignore();
    QCoreApplication::sendEvent(watched, press);
    --m_delivering;
    if (!press->isAccepted()) {
        press->accept();
        toggle();
    }
    return true;
}
