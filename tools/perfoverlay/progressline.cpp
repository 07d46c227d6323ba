#include "progressline.h"

#include <QtCore/QtGlobal>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

ProgressLine *current = nullptr;
QtMessageHandler previousHandler = nullptr;

// Qt's and the scene's messages (console.log) start on a line of their own.
void clearingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ProgressLine::clearCurrent();
    if (previousHandler)
        previousHandler(type, context, message);
}

// "Erase in line", after a carriage return: the line is empty again.
constexpr char eraseLine[] = "\r\033[K";

} // namespace

ProgressLine::ProgressLine(bool wanted)
    : m_enabled(wanted && ::isatty(STDERR_FILENO) == 1)
{
    if (!m_enabled || current)
        return;
    current = this;
    previousHandler = qInstallMessageHandler(clearingHandler);
}

ProgressLine::~ProgressLine()
{
    clear();
    if (current != this)
        return;
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    current = nullptr;
}

void ProgressLine::show(const QString &text)
{
    if (!m_enabled)
        return;
    // A line longer than the terminal would wrap, and a carriage return would not take it back.
    struct winsize size = {};
    const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
    const QByteArray line = text.left(columns - 1).toLocal8Bit();
    std::fputs(eraseLine, stderr);
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::clear()
{
    if (!m_shown)
        return;
    std::fputs(eraseLine, stderr);
    std::fflush(stderr);
    m_shown = false;
}

void ProgressLine::clearCurrent()
{
    if (current)
        current->clear();
}
