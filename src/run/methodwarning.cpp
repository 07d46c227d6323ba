/*
 * The constructor checks the overlay at once and again on each softwareRendererChanged, reading
 * its properties by name, until one check prints the message and disconnects.
 */
#include "methodwarning.h"

#include "rendertimer.h"

#include <QtQuick/QQuickItem>

#include <cstdio>

MethodWarning::MethodWarning(QQuickItem *overlay, const QString &timerType, const QString &message, QObject *parent)
    : QObject(parent)
    , m_overlay(overlay)
    , m_message(message)
{
    if (overlay && (timerType == QLatin1String("arb") || timerType == QLatin1String("ext"))) {
        // Connected before the first check, so that a warning printed there also ends the
        // watching; connected after it, a later change could print it again.
        connect(overlay, SIGNAL(softwareRendererChanged()), this, SLOT(check()));
        check();
    }
}

void MethodWarning::check()
{
    if (!m_overlay || !m_overlay->property("softwareRenderer").toBool())
        return;
    const QObject *renderingTimes = m_overlay->property("renderingTimes").value<QObject *>();
    // Not set up where the context lacks it: then the CPU clock measures, and nothing is to be warned of.
    const int inForce = renderingTimes ? renderingTimes->property("activeTimerType").toInt() : 0;
    // Either query counts, even the one not asked for; otherwise the connection stays for a later
    // change.
    if (inForce != RenderTimer::ARBTimerQuery && inForce != RenderTimer::EXTTimerQuery)
        return;
    const QString renderer = renderingTimes ? renderingTimes->property("glRenderer").toString() : QString();
    std::fprintf(stderr, "%s\n", qPrintable(m_message.arg(renderer)));
    std::fflush(stderr);
    disconnect(m_overlay, SIGNAL(softwareRendererChanged()), this, SLOT(check()));
}
