#ifndef TVX_TIMINGMETHODS_H
#define TVX_TIMINGMETHODS_H

#include <QtCore/QObject>
#include <QtCore/QString>

// The module's names of the timing methods and its list of software rasterizers, for the
// overlay's documents: the same that the runner's summary and compare use. A singleton of the
// overlay's plugin; each call is made when a method or a renderer changes, not per frame.
class TVXTimingMethods : public QObject
{
    Q_OBJECT

public:
    explicit TVXTimingMethods(QObject *parent = nullptr);
    ~TVXTimingMethods() override;

    // Of a RenderingTimes.TimerType value: RenderTimer::displayName and shortDisplayName.
    Q_INVOKABLE QString displayName(int type) const;
    Q_INVOKABLE QString shortDisplayName(int type) const;
    // RenderTimer::isSoftwareRenderer of a GL_RENDERER string.
    Q_INVOKABLE bool isSoftwareRenderer(const QString &renderer) const;

private:
    Q_DISABLE_COPY(TVXTimingMethods)
};

#endif
