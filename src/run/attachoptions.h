#ifndef TALVOR_ATTACHOPTIONS_H
#define TALVOR_ATTACHOPTIONS_H

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

// What the attach plugin is asked to do, read from PERFORMANCE_OVERLAY_* environment
// variables: the host application's command line is not ours to read.
struct AttachOptions
{
    enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

    QString report;            // "-" for standard output
    QString log;
    QString screenshot;
    QString timerType = QStringLiteral("automatic");
    int warmup = 10;           // unset: 10, or half the frames of a shorter run
    double budgetMs = 0;       // 0: one frame of the screen's refresh rate
    bool quiet = false;        // no summary on standard error at the end
    int frames = 0;            // 0: no frame limit
    int durationMs = 0;        // 0: no time limit
    int periodMs = 5000;
    int samplingIntervalMs = 250;
    Corner corner = Corner::TopLeft;
    bool continuous = false;   // every frame asks for the next; else the application's own frames
    bool stages = false;       // the overlay shows each frame's stages
    QString openGl;            // "es" or "desktop": the default surface format's renderable type
    QString toggleKey = QStringLiteral("Ctrl+Shift+F12"); // shows and hides the overlay; "none": no key does

    // Reads the options; each value that cannot be used adds a message to `errors` and
    // leaves its default.
    static AttachOptions fromEnvironment(const QProcessEnvironment &environment, QStringList *errors);

    // Every variable the plugin reads, without the prefix.
    static QStringList variableNames();

    // Whether anything is to be measured and written, as opposed to only showing the overlay.
    bool measuring() const;
    // The QML name of the timer type's RenderingTimes.TimerType value.
    QString timerTypeEnumName() const;
    // `path` for the window numbered `index` (from 1): the first gets it as it is, the others
    // a "-<index>" before the suffix. Standard output ("-") and what is no regular file (a
    // device such as /dev/null, a named pipe, a descriptor's /dev/fd/N) take the first
    // window's output alone: empty for the others.
    static QString pathForWindow(const QString &path, int index);
};

#endif
