#ifndef PERFOVERLAY_PROGRESSLINE_H
#define PERFOVERLAY_PROGRESSLINE_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

// One line on standard error that a run rewrites in place as it goes, shown only where standard
// error is a terminal: a file or a pipe gets nothing. Cleared before anything else is printed.
class ProgressLine
{
public:
    // Shown only when `wanted` and standard error is a terminal.
    explicit ProgressLine(bool wanted);
    ~ProgressLine();

    bool isEnabled() const { return m_enabled; }
    // Replaces the line with `text`, cut to the terminal's width.
    void show(const QString &text);
    // Leaves the line empty, the cursor at its start.
    void clear();

    // Clears the line of the run in progress, if one is shown: for messages printed meanwhile.
    static void clearCurrent();

private:
    Q_DISABLE_COPY(ProgressLine)

    bool m_enabled = false;
    bool m_shown = false;
};

#endif
