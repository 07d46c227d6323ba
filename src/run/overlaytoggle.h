#ifndef PERFOVERLAY_OVERLAYTOGGLE_H
#define PERFOVERLAY_OVERLAYTOGGLE_H

#include "signalwatcher.h"

#include <QtCore/QObject>
#include <QtGui/QKeySequence>

// Shows and hides the overlay while a run goes on: at SIGUSR1, and at a key combination that
// the application leaves to it. Only the showing changes; what is measured does not.
class OverlayToggle : public QObject
{
    Q_OBJECT

public:
    // `key` toggles in every window of the application; an empty one does not. SIGUSR1 is
    // taken only while its action is the default, which would end the process.
    explicit OverlayToggle(const QKeySequence &key, QObject *parent = nullptr);
    ~OverlayToggle() override;

    bool isShown() const { return m_shown; }
    // Whether SIGUSR1 reaches this toggle.
    bool watchesSignal() const { return m_signal.watches(SIGUSR1); }

    // The combination by default.
    static QString defaultKey() { return QStringLiteral("Ctrl+Shift+F12"); }
    // Reads a combination such as "Ctrl+Shift+F12"; "none" is none. False for anything that is
    // not one key with its modifiers.
    static bool parseKey(const QString &text, QKeySequence *key);

Q_SIGNALS:
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(OverlayToggle)

    void toggle();

    QKeySequence m_key;
    SignalWatcher m_signal;
    bool m_shown = true;
    int m_delivering = 0;  // a key press of the combination is with the application
};

#endif
