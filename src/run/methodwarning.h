#ifndef PERFOVERLAY_METHODWARNING_H
#define PERFOVERLAY_METHODWARNING_H

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class QQuickItem;

// Warns, once, when a timer-query method asked for by name is in force on a software rasterizer,
// whose timer queries time when commands were queued rather than the drawing.
class MethodWarning : public QObject
{
    Q_OBJECT

public:
    // Watches `overlay` when `timerType` ("automatic", "trivial", "arb", "ext") is a query
    // method; `message` goes to standard error, its %1 the renderer's name.
    MethodWarning(QQuickItem *overlay, const QString &timerType, const QString &message, QObject *parent = nullptr);

private Q_SLOTS:
    void check();

private:
    Q_DISABLE_COPY(MethodWarning)

    QPointer<QQuickItem> m_overlay;
    QString m_message;
};

#endif
