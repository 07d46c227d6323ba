/*
 * Forwards each call to RenderTimer's static functions and keeps no state of its own; QML passes
 * the enumeration's value as an int, cast to TimerType here.
 */
#include "timingmethods.h"

#include "rendertimer.h"

TVXTimingMethods::TVXTimingMethods(QObject *parent)
    : QObject(parent)
{
}

TVXTimingMethods::~TVXTimingMethods() = default;

QString TVXTimingMethods::displayName(int type) const
{
    return RenderTimer::displayName(RenderTimer::TimerType(type));
}

QString TVXTimingMethods::shortDisplayName(int type) const
{
    return RenderTimer::shortDisplayName(RenderTimer::TimerType(type));
}

bool TVXTimingMethods::isSoftwareRenderer(const QString &renderer) const
{
    return RenderTimer::isSoftwareRenderer(renderer);
}
