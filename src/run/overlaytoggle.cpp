#include "overlaytoggle.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtGui/QKeyEvent>

#include <atomic>
#include <csignal>

namespace {

// The pipe the handler writes to, while a toggle has SIGUSR1.
std::atomic<const SignalPipe *> activePipe{nullptr};

constexpr int modifierMask = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

OverlayToggle::OverlayToggle(const QKeySequence &key, QObject *parent)
    : QObject(parent)
    , m_key(key)
{
    if (!m_key.isEmpty())
        QCoreApplication::instance()->installEventFilter(this);

    const SignalPipe *none = nullptr;
    struct sigaction previous = {};
    // An application that handles or ignores SIGUSR1 itself keeps it.
    if (!m_pipe.isValid() || sigaction(SIGUSR1, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO)
            || previous.sa_handler != SIG_DFL || !activePipe.compare_exchange_strong(none, &m_pipe))
        return;
    m_notifier = new QSocketNotifier(m_pipe.readDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char bytes[64];
        // Signals that came together count one by one: two of them leave the overlay as it was.
        for (qsizetype count = m_pipe.read(bytes, sizeof bytes); count > 0; --count)
            toggle();
    });
    struct sigaction action = {};
    action.sa_handler = &OverlayToggle::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR1, &action, nullptr) != 0) {
        activePipe.store(nullptr);
        delete m_notifier;
        m_notifier = nullptr;
    }
}

OverlayToggle::~OverlayToggle()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    if (!m_notifier)
        return;
    struct sigaction current = {};
    // Put back only what is still ours.
    if (sigaction(SIGUSR1, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == &OverlayToggle::handle)
        std::signal(SIGUSR1, SIG_DFL);
    activePipe.store(nullptr);
    delete m_notifier;
}

void OverlayToggle::handle(int)
{
    // The pipe keeps errno as the interrupted code had it.
    if (const SignalPipe *pipe = activePipe.load())
        pipe->write(1);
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
