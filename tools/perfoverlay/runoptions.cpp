#include "runoptions.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>

namespace {

struct TimerTypeName
{
    const char *option;
    const char *enumName;
};

constexpr TimerTypeName timerTypes[] = {
    {"automatic", "Automatic"},
    {"trivial", "Trivial"},
    {"arb", "ARBTimerQuery"},
    {"ext", "EXTTimerQuery"},
};

// Reads a whole decimal number of at least `minimum`; anything else is an error.
bool readNumber(const QCommandLineParser &parser, const QString &name, int minimum, int *value, QString *error)
{
    if (!parser.isSet(name))
        return true;
    const QString text = parser.value(name);
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || number < minimum) {
        *error = QStringLiteral("invalid value for --%1: \"%2\" (expected a whole number of at least %3)")
                         .arg(name, text)
                         .arg(minimum);
        return false;
    }
    *value = number;
    return true;
}

struct CornerName
{
    const char *option;
    const char *enumName;
};

constexpr CornerName corners[] = {
    {"top-left", "TopLeftCorner"},
    {"top-right", "TopRightCorner"},
    {"bottom-left", "BottomLeftCorner"},
    {"bottom-right", "BottomRightCorner"},
};

} // namespace

RunOptions::Parse RunOptions::parse(const QStringList &arguments, RunOptions *options, QString *output)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Shows a QML scene (root Item, Window, or a QtObject that creates Windows, of\n"
            "which the first one shown is measured) with the performance overlay over it,\n"
            "measures every frame and the process's CPU usage, and reports the results.\n"
            "After --, runs a Qt Quick program as it is, with the overlay over each of its windows,\n"
            "and reports the same, with how the program ended."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("frames"), QStringLiteral("Quit after <n> measured frames."), QStringLiteral("n")},
        {QStringLiteral("duration"), QStringLiteral("Quit after <ms> milliseconds."), QStringLiteral("ms")},
        {QStringLiteral("warmup"), QStringLiteral("Leave the first <n> frames out of the statistics (default 10,\nor half of --frames when that is fewer than 20)."), QStringLiteral("n")},
        {QStringLiteral("budget"), QStringLiteral("Frame budget in milliseconds: frames apart by more are counted\n(default one frame of the screen's refresh rate)."), QStringLiteral("ms")},
        {QStringLiteral("quiet"), QStringLiteral("Print no summary at the end.")},
        {QStringLiteral("screenshot"), QStringLiteral("Grab the window into <file> at the end, in the format its suffix\nnames: .png, .jpg or .jpeg, .bmp, ..."), QStringLiteral("file")},
        {QStringLiteral("report"), QStringLiteral("Write a JSON report to <file>, \"-\" for standard output."), QStringLiteral("file")},
        {QStringLiteral("log"), QStringLiteral("Write one CSV row per measured frame to <file>."), QStringLiteral("file")},
        {QStringLiteral("plot"), QStringLiteral("Draw the frames, their times and the CPU usage into <file> (.png or .svg)."), QStringLiteral("file")},
        {QStringLiteral("timer-type"), QStringLiteral("Render timing method: automatic, trivial, arb or ext (default automatic)."), QStringLiteral("type")},
        {QStringLiteral("period"), QStringLiteral("Milliseconds of history each graph shows (default 5000)."), QStringLiteral("ms")},
        {QStringLiteral("sampling-interval"), QStringLiteral("Milliseconds between CPU samples (default 250)."), QStringLiteral("ms")},
        {QStringLiteral("corner"), QStringLiteral("Where the overlay sits: top-left, top-right, bottom-left or\nbottom-right (default top-left)."), QStringLiteral("corner")},
        {QStringLiteral("I"), QStringLiteral("Add <dir> to the QML import path."), QStringLiteral("dir")},
    });
    parser.addPositionalArgument(QStringLiteral("scene"), QStringLiteral("The QML file to show: a path, or a file: or qrc: URL."), QStringLiteral("scene.qml"));
    parser.addPositionalArgument(QStringLiteral("program"),
                                 QStringLiteral("Or, after --, a Qt Quick program to run and measure as it is."),
                                 QStringLiteral("| -- program [arguments...]"));

    // Everything after the first "--" belongs to the program.
    QStringList own = arguments;
    const int separator = arguments.indexOf(QStringLiteral("--"), 1);
    if (separator > 0) {
        own = arguments.mid(0, separator);
        options->program = arguments.mid(separator + 1);
    }
    if (!parser.parse(own)) {
        *output = parser.errorText();
        return Parse::Error;
    }
    if (parser.isSet(help)) {
        *output = parser.helpText();
        return Parse::Help;
    }
    if (parser.isSet(version)) {
        *output = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return Parse::Help;
    }

    const QStringList positional = parser.positionalArguments();
    if (separator > 0) {
        if (options->program.isEmpty()) {
            *output = QStringLiteral("no program given after --");
            return Parse::Error;
        }
        if (!positional.isEmpty()) {
            *output = QStringLiteral("either a QML file or a program after --, not both; unexpected \"%1\"").arg(positional.first());
            return Parse::Error;
        }
    } else if (positional.isEmpty()) {
        *output = QStringLiteral("no QML file given");
        return Parse::Error;
    }
    if (positional.size() > 1) {
        *output = QStringLiteral("only one QML file can be given; unexpected \"%1\"").arg(positional.at(1));
        return Parse::Error;
    }
    options->scene = positional.value(0);

    if (!readNumber(parser, QStringLiteral("frames"), 1, &options->frames, output)
            || !readNumber(parser, QStringLiteral("duration"), 1, &options->durationMs, output)
            || !readNumber(parser, QStringLiteral("warmup"), 0, &options->warmup, output)
            || !readNumber(parser, QStringLiteral("period"), 1, &options->periodMs, output)
            || !readNumber(parser, QStringLiteral("sampling-interval"), 1, &options->samplingIntervalMs, output))
        return Parse::Error;
    if (!parser.isSet(QStringLiteral("warmup")) && options->frames > 0)
        options->warmup = std::min(options->warmup, options->frames / 2);
    if (parser.isSet(QStringLiteral("budget"))) {
        const QString text = parser.value(QStringLiteral("budget"));
        bool ok = false;
        const double budget = text.toDouble(&ok);
        if (!ok || !(budget > 0) || budget > 1e6) {
            *output = QStringLiteral("invalid value for --budget: \"%1\" (expected milliseconds above 0)").arg(text);
            return Parse::Error;
        }
        options->budgetMs = budget;
    }
    options->quiet = parser.isSet(QStringLiteral("quiet"));
    if (options->frames > 0 && options->warmup >= options->frames) {
        *output = QStringLiteral("--warmup (%1) must be less than --frames (%2), or no frame is left to report")
                          .arg(options->warmup)
                          .arg(options->frames);
        return Parse::Error;
    }

    if (parser.isSet(QStringLiteral("timer-type"))) {
        const QString type = parser.value(QStringLiteral("timer-type"));
        bool known = false;
        for (const TimerTypeName &name : timerTypes)
            known = known || type == QLatin1String(name.option);
        if (!known) {
            *output = QStringLiteral("invalid value for --timer-type: \"%1\" (expected automatic, trivial, arb or ext)").arg(type);
            return Parse::Error;
        }
        options->timerType = type;
    }

    if (parser.isSet(QStringLiteral("corner"))) {
        const QString corner = parser.value(QStringLiteral("corner"));
        bool known = false;
        for (const CornerName &name : corners)
            known = known || corner == QLatin1String(name.option);
        if (!known) {
            *output = QStringLiteral("invalid value for --corner: \"%1\" (expected top-left, top-right, bottom-left or bottom-right)").arg(corner);
            return Parse::Error;
        }
        options->corner = corner;
    }

    options->screenshot = parser.value(QStringLiteral("screenshot"));
    options->report = parser.value(QStringLiteral("report"));
    options->log = parser.value(QStringLiteral("log"));
    options->plot = parser.value(QStringLiteral("plot"));
    options->importPaths = parser.values(QStringLiteral("I"));
    for (const QString &name : {QStringLiteral("screenshot"), QStringLiteral("report"), QStringLiteral("log"), QStringLiteral("plot")}) {
        if (parser.isSet(name) && parser.value(name).isEmpty()) {
            *output = QStringLiteral("--%1 needs a file name").arg(name);
            return Parse::Error;
        }
    }
    return Parse::Run;
}

QString RunOptions::timerTypeEnumName() const
{
    for (const TimerTypeName &name : timerTypes) {
        if (timerType == QLatin1String(name.option))
            return QLatin1String(name.enumName);
    }
    return QStringLiteral("Automatic");
}

QString RunOptions::cornerEnumName() const
{
    for (const CornerName &name : corners) {
        if (corner == QLatin1String(name.option))
            return QLatin1String(name.enumName);
    }
    return QStringLiteral("TopLeftCorner");
}

QUrl RunOptions::sceneUrl() const
{
    // A scheme of two letters or more: a single one is a drive letter.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(scene).hasMatch())
        return QUrl(scene);
    return QUrl::fromLocalFile(QFileInfo(scene).absoluteFilePath());
}

QString RunOptions::sceneName() const
{
    const QUrl url = sceneUrl();
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).absoluteFilePath() : url.toString();
}
