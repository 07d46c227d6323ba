/*
 * Classifies a window by its type, frame and size alone.
 */
#include "splashscreen.h"

#include <QtGui/QScreen>
#include <QtGui/QWindow>

bool SplashScreen::isSplash(const QWindow *window)
{
    const Qt::WindowFlags flags = window->flags();
    if ((flags & Qt::WindowType_Mask) == Qt::SplashScreen)
        return true;
    if (!(flags & Qt::FramelessWindowHint) || (flags & Qt::WindowType_Mask) == Qt::Popup)
        return false;
    const QSize screen = window->screen() ? window->screen()->availableSize() : QSize(1600, 1200);
    // Both dimensions must fit: on 1600 by 1200, a frameless 800 by 600 passes, 801 by 600 does
    // not.
    return window->width() * 2 <= screen.width() && window->height() * 2 <= screen.height();
}
