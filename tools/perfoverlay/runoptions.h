#ifndef PERFOVERLAY_RUNOPTIONS_H
#define PERFOVERLAY_RUNOPTIONS_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class QCommandLineParser;

// What one run of the runner is asked to do, parsed and checked from its command line.
struct RunOptions
{
    enum class Parse {
        Run,     // options are valid: run the scene
        Help,    // --help or --version: print and exit successfully
        Error    // invalid: print the error and exit with a usage error
    };

    // The exit status of a run that measured nothing, or too few frames to judge.
    static constexpr int nothingMeasuredExitCode = 4;

    QString scene;
    QStringList program;       // after "--": the program to attach to, and its arguments
    int frames = 0;            // 0: no frame limit
    int durationMs = 0;        // 0: no time limit
    int warmup = 10;           // without --warmup: 10, or half the frames of a shorter run
    double budgetMs = 0;       // 0: one frame of the screen's refresh rate
    bool quiet = false;
    QString screenshot;
    QString report;            // "-" for standard output
    QString log;
    QString plot;              // PNG or SVG of the frames
    QString timerType = QStringLiteral("automatic");
    int periodMs = 5000;
    int samplingIntervalMs = 250;
    QStringList importPaths;
    QString corner = QStringLiteral("top-left");
    bool stages = false;       // the overlay shows each frame's stages
    bool continuous = false;   // every frame asks for the next; else only the scene's own frames
    QString openGl;            // "es" or "desktop"; empty: as Qt chooses
    bool endUnmeasurable = false;  // a program showing nothing to measure is ended, not waited for
    QString toggleKey = QStringLiteral("Ctrl+Shift+F12"); // shows and hides the overlay; "none": no key does

    // Fills `options` from `arguments` (argv, the program name first). On Help, `output`
    // holds the text to print; on Error, the message.
    static Parse parse(const QStringList &arguments, RunOptions *options, QString *output);
    // Where the command word ("compare") stands in `arguments`, after any options; -1 for a run.
    static int commandAt(const QStringList &arguments);
    // The command's arguments: the program's name, the command word, then the options given
    // before it and everything after it.
    static QStringList commandArguments(const QStringList &arguments, int command);

    // The --opengl value in `argv`, read before any QGuiApplication exists (which the choice
    // must precede), as parse() will read it: the last one before "--". Unchecked.
    static QString openGlBeforeParsing(int argc, char **argv);

    // The QML name of the timerType option's RenderingTimes.TimerType value.
    QString timerTypeEnumName() const;
    // The scene as a URL: a path, or a file: or qrc: URL as given.
    QUrl sceneUrl() const;
    // The scene as the report names it: the absolute path of a local file, else the URL.
    QString sceneName() const;

    // The Qt.Corner name of the corner option's value.
    QString cornerEnumName() const;
};

#endif
