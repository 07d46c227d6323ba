#ifndef PERFOVERLAY_SPLASHSCREEN_H
#define PERFOVERLAY_SPLASHSCREEN_H

#include <QtCore/QtGlobal>

class QWindow;

// Which windows are splash screens, shown while a program starts: a scene's run and a
// program's measure one only when nothing else is shown.
class SplashScreen
{
public:
    // Known as it is shown: a Qt::SplashScreen, or a frameless window no larger than half the
    // screen each way.
    static bool isSplash(const QWindow *window);

    // A program's first window, gone within this time of being shown while a later window is
    // measured, was one too.
    static constexpr qint64 briefMs = 1500;
    // A splash screen shown this long with no other window is measured as the program's window.
    static constexpr int aloneMs = 3000;

private:
    SplashScreen() = delete;
};

#endif
