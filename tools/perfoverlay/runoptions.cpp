/*
 * Turns a run's command line into checked settings, and some of those settings into the QML names
 * and URL they stand for. One option list serves two readers: commandAt() scans the raw arguments
 * with it for a command word, and parse() hands it to QCommandLineParser. parse() splits off a
 * program after "--", then checks the values in turn and returns at the first bad one, so on Error
 * the RunOptions may be partly filled. Timer type, corner and scene are kept as typed and
 * translated on demand. openGlBeforeParsing() stands apart, reading argv without a parser.
 */
#include "runoptions.h"

#include "comparecommand.h"
#include "openglchoice.h"
#include "overlaytoggle.h"
#include "rendertimer.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

namespace {

// Pairs a word accepted by --timer-type with the enumerator name that QML knows it by.
struct TimerTypeName
{
    const char *option;
    const char *enumName;
};

// parse() accepts exactly the words in the first column, and timerTypeEnumName() maps them to the
// second. The help and the error message spell the words out by hand, so a new row means changing
// those too.
constexpr TimerTypeName timerTypes[] = {
    {"automatic", "Automatic"},
    {"trivial", "Trivial"},
    {"arb", "ARBTimerQuery"},
    {"ext", "EXTTimerQuery"},
};

// Reads a whole decimal number of at least `minimum`; anything else is an error.
bool readNumber(const QCommandLineParser &parser, const QString &name, int minimum, int *value, QString *error)
{
    // An absent option leaves *value untouched, so the default already in RunOptions stands.
    if (!parser.isSet(name))
        return true;
    const QString text = parser.value(name);
    bool ok = false;
    // "0x10", "2.5" and an empty text all clear `ok`, and so does a number too large for an int,
    // such as 3000000000.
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

// Pairs a word accepted by --corner with its Qt::Corner enumerator name.
struct CornerName
{
    const char *option;
    const char *enumName;
};

// parse() checks against the first column and cornerEnumName() returns the second; the help and
// error texts repeat the words.
constexpr CornerName corners[] = {
    {"top-left", "TopLeftCorner"},
    {"top-right", "TopRightCorner"},
    {"bottom-left", "BottomLeftCorner"},
    {"bottom-right", "BottomRightCorner"},
};

} // namespace

namespace {

// The runner's own options; what takes a value tells an option's value from the command word.
QList<QCommandLineOption> runnerOptions()
{
    // A value name as the third element is what marks an option as taking a value, for the parser
    // and for commandAt() alike. The parser is given no default values: those quoted in the texts
    // are RunOptions' member initializers, so the two have to be changed together.
    return {
        {QStringLiteral("frames"), QStringLiteral("Quit after <n> measured frames."), QStringLiteral("n")},
        {QStringLiteral("duration"), QStringLiteral("Quit after <ms> milliseconds."), QStringLiteral("ms")},
        {QStringLiteral("warmup"), QStringLiteral("Leave the first <n> frames out of the statistics (default 10, or half of --frames when that is fewer than 20)."), QStringLiteral("n")},
        {QStringLiteral("budget"), QStringLiteral("Frame budget in milliseconds: frame intervals longer are counted, and the overlay's graph is drawn against it (default one refresh of the screen)."), QStringLiteral("ms")},
        {QStringLiteral("quiet"), QStringLiteral("Print no summary at the end.")},
        {QStringLiteral("screenshot"), QStringLiteral("Grab the window into <file> at the end, in the format its suffix names: .png, .jpg or .jpeg, .bmp, ..."), QStringLiteral("file")},
        {QStringLiteral("report"), QStringLiteral("Write a JSON report to <file>, \"-\" for standard output."), QStringLiteral("file")},
        {QStringLiteral("log"), QStringLiteral("Write one CSV row per measured frame to <file>."), QStringLiteral("file")},
        {QStringLiteral("plot"), QStringLiteral("Draw the frames, their times and the CPU usage into <file> (.png or .svg); after --, one per window (plot-2.png, ...)."), QStringLiteral("file")},
        {QStringLiteral("timer-type"), QStringLiteral("Render timing method: automatic (the default), trivial (%1), arb (%2) or ext (%3).")
                                               .arg(RenderTimer::displayName(RenderTimer::Trivial), RenderTimer::displayName(RenderTimer::ARBTimerQuery),
                                                    RenderTimer::displayName(RenderTimer::EXTTimerQuery)), QStringLiteral("type")},
        {QStringLiteral("period"), QStringLiteral("Milliseconds of history each graph shows (default 5000)."), QStringLiteral("ms")},
        {QStringLiteral("sampling-interval"), QStringLiteral("Milliseconds between CPU samples (default 250)."), QStringLiteral("ms")},
        {QStringLiteral("corner"), QStringLiteral("Where the overlay sits: top-left, top-right, bottom-left or bottom-right (default top-left)."), QStringLiteral("corner")},
        {QStringLiteral("continuous"), QStringLiteral("Redraw without pause, every frame asking for the next, to measure what a frame of a still scene costs. Without it only the frames the scene or program draws by itself are measured; with it, fps and frame intervals are the redraw's.")},
        {QStringLiteral("stages"), QStringLiteral("Show each frame's stages in the overlay: GUI thread, sync, render and swap, and the largest of the slowest recent frame.")},
        {QStringLiteral("opengl"), QStringLiteral("Render with OpenGL ES (es; on xcb through EGL) or desktop OpenGL (desktop), in the scene or in the program (default: as Qt chooses)."), QStringLiteral("api")},
        {QStringLiteral("unmeasurable"), QStringLiteral("After --, what to do when the program shows nothing that can be measured: wait for a window that can be (default), or end it."), QStringLiteral("wait|end")},
        {QStringLiteral("toggle-key"), QStringLiteral("The key combination that shows and hides the overlay while the run goes on (default Ctrl+Shift+F12; none: no key does). SIGUSR1 does it too."), QStringLiteral("keys")},
        {QStringLiteral("I"), QStringLiteral("Add <dir> to the QML import path."), QStringLiteral("dir")},
    };
}

// The commands, with how each is called, for the top of --help.
const char usage[] =
        "Usage: perfoverlay [options] SCENE.qml\n"
        "       perfoverlay [options] -- PROGRAM [ARGUMENTS...]\n"
        "       perfoverlay [options] compare [options] BASE.json NEW.json\n";

// Shown by --help below the usage lines. The exit code 4 described here is
// RunOptions::nothingMeasuredExitCode written out, so both must agree.
const char description[] =
        "Measures the frames of a Qt Quick scene or program with the performance overlay\n"
        "over it: each frame's render time, the frame rate and pacing, and the process's\n"
        "CPU usage; prints a summary and writes what is asked.\n"
        "\n"
        "Commands:\n"
        "  SCENE.qml           Show a QML file (a path, or a file: or qrc: URL) and\n"
        "                      measure it. Its root is an Item, a Window, or a QtObject\n"
        "                      that makes Windows, the first one shown measured.\n"
        "  -- PROGRAM [ARGS]   Run a compiled Qt Quick program as it is, with the overlay\n"
        "                      over each of its windows, each one measured but a splash\n"
        "                      screen; the report says how it ended.\n"
        "  compare             Compare two runs' reports, and gate on limits (see\n"
        "                      'perfoverlay compare --help').\n"
        "\n"
        "Exit codes: 0 success, 1 the run failed (an output not written, the program\n"
        "not run), 2 a bad command line (said before anything runs), 3 the run was\n"
        "ended by force, 4 nothing was measured, or fewer than 10 frames after the\n"
        "warm-up (a still scene or program draws only when it changes: see\n"
        "--continuous), n the scene called Qt.exit(n). After --, a program that\n"
        "fails by itself (unless interrupted) passes its status on: n its exit\n"
        "code, 128+s killed by signal s; that comes first, and may equal one of\n"
        "the above. See perfoverlay(1).";

} // namespace

int RunOptions::commandAt(const QStringList &arguments)
{
    // Names of the options whose value may be the next argument. The compare command's options are
    // included because they may stand before the word "compare", and their values must not be
    // taken for it.
    QSet<QString> takesValue;
    for (const QCommandLineOption &option : runnerOptions() + CompareCommand::options()) {
        if (!option.valueName().isEmpty())
            takesValue.unite(QSet<QString>(option.names().cbegin(), option.names().cend()));
    }
    // With perfoverlay --frames 100 compare a.json b.json, index 1 is an option with a value, so
    // index 2 is skipped and 3 is returned.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // What follows "--" belongs to the program, so a "compare" there is one of its words and
        // not the command.
        if (argument == QLatin1String("--"))
            return -1;
        // A lone "-" is not an option: it counts as a plain word and ends the scan with -1.
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
            // In "--frames=100" the value is part of the same argument; skipping the next one as
            // well could jump over the command word.
            if (!name.contains(QLatin1Char('=')) && takesValue.contains(name))
                ++i;
            continue;
        }
        // The first plain word decides. In "scene.qml compare" that is the scene, so the result is
        // -1.
        return argument == QLatin1String("compare") ? i : -1;
    }
    return -1;
}

// `command` must be an index found by commandAt(), hence at least 1. For {perfoverlay, --quiet,
// compare, a, b} and 2 the result is {perfoverlay, compare, --quiet, a, b}.
QStringList RunOptions::commandArguments(const QStringList &arguments, int command)
{
    // The options given before the command word are the command's own.
    return QStringList{arguments.value(0), arguments.value(command)} + arguments.mid(1, command - 1) + arguments.mid(command + 1);
}

// Expects a freshly constructed `options`: many absent options leave their member as it is, and
// the warm-up rule below starts from its default.
RunOptions::Parse RunOptions::parse(const QStringList &arguments, RunOptions *options, QString *output)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions(runnerOptions());

    // Everything after the first "--" belongs to the program.
    QStringList own = arguments;
    // The search starts after the program name, so a match is above 0 and -1 means there is none.
    // For {perfoverlay, --quiet, --, app, -x} it is 2: the parser sees the first two, and the
    // program is {app, -x}.
    const int separator = arguments.indexOf(QStringLiteral("--"), 1);
    if (separator > 0) {
        own = arguments.mid(0, separator);
        options->program = arguments.mid(separator + 1);
    }
    // Unlike process(), parse() neither prints nor exits, which leaves both to the caller. An
    // unknown option fails here even when --help is given too.
    if (!parser.parse(own)) {
        *output = parser.errorText();
        return Parse::Error;
    }
    // Tested before the positional arguments, so --help works without a scene.
    if (parser.isSet(help)) {
        // The parser's own usage line knows one form; the commands come first instead.
        const QString text = parser.helpText();
        *output = QLatin1String(usage) + text.mid(text.indexOf(QLatin1Char('\n')) + 1);
        return Parse::Help;
    }
    if (parser.isSet(version)) {
        *output = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return Parse::Help;
    }

    // After "--" no positional argument may be left over; without it there must be exactly one,
    // the scene.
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
    // Empty when a program was given, as no positional argument got this far.
    options->scene = positional.value(0);

    // The chain stops at the first failure, so `output` keeps that message. Zero is a valid
    // warm-up, but is refused for frames and duration, where the member's 0 means no limit.
    if (!readNumber(parser, QStringLiteral("frames"), 1, &options->frames, output)
            || !readNumber(parser, QStringLiteral("duration"), 1, &options->durationMs, output)
            || !readNumber(parser, QStringLiteral("warmup"), 0, &options->warmup, output)
            || !readNumber(parser, QStringLiteral("period"), 1, &options->periodMs, output)
            || !readNumber(parser, QStringLiteral("sampling-interval"), 1, &options->samplingIntervalMs, output))
        return Parse::Error;
    // Shortens only the default: --frames 12 gives min(10, 6) = 6, --frames 1 gives 0, and from 20
    // frames on it stays 10. An explicit --warmup is left as given.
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
    options->stages = parser.isSet(QStringLiteral("stages"));
    options->continuous = parser.isSet(QStringLiteral("continuous"));
    // The default warm-up is at most half of the frames, so only an explicit one fails here, such
    // as --warmup 50 with --frames 50.
    if (options->frames > 0 && options->warmup >= options->frames) {
        *output = QStringLiteral("--warmup (%1) must be less than --frames (%2), or no frame is left to report")
                          .arg(options->warmup)
                          .arg(options->frames);
        return Parse::Error;
    }

    // The comparison is case-sensitive: "arb" is known, "ARB" is not.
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
        // Stores the option's word, not the enumerator name, which cornerEnumName() looks up when
        // asked.
        options->corner = corner;
    }

    if (parser.isSet(QStringLiteral("opengl"))) {
        const QString api = parser.value(QStringLiteral("opengl"));
        OpenGlChoice::Api choice;
        // fromName() serves only as the check: `choice` is dropped and the word itself is stored.
        if (api.isEmpty() || !OpenGlChoice::fromName(api, &choice)) {
            *output = QStringLiteral("invalid value for --opengl: \"%1\" (expected es or desktop)").arg(api);
            return Parse::Error;
        }
        options->openGl = api;
    }

    if (parser.isSet(QStringLiteral("unmeasurable"))) {
        const QString value = parser.value(QStringLiteral("unmeasurable"));
        if (value != QLatin1String("wait") && value != QLatin1String("end")) {
            *output = QStringLiteral("invalid value for --unmeasurable: \"%1\" (expected wait or end)").arg(value);
            return Parse::Error;
        }
        // Without the option the member stays false, which is the same as "wait".
        options->endUnmeasurable = value == QLatin1String("end");
    }

    if (parser.isSet(QStringLiteral("toggle-key"))) {
        const QString keys = parser.value(QStringLiteral("toggle-key"));
        QKeySequence sequence;
        // As above, only the validity counts; `sequence` is dropped and the trimmed text is kept,
        // to be parsed again by whoever needs the keys.
        if (!OverlayToggle::parseKey(keys, &sequence)) {
            *output = QStringLiteral("invalid value for --toggle-key: \"%1\" (expected a key with its modifiers, such as %2, or none)")
                              .arg(keys, OverlayToggle::defaultKey());
            return Parse::Error;
        }
        options->toggleKey = keys.trimmed();
    }

    // value() is empty for an absent option as well as for "--report=", so the loop below needs
    // isSet() to refuse only the second.
    options->screenshot = parser.value(QStringLiteral("screenshot"));
    options->report = parser.value(QStringLiteral("report"));
    options->log = parser.value(QStringLiteral("log"));
    options->plot = parser.value(QStringLiteral("plot"));
    // values() collects every -I, where value() would give just the last.
    options->importPaths = parser.values(QStringLiteral("I"));
    for (const QString &name : {QStringLiteral("screenshot"), QStringLiteral("report"), QStringLiteral("log"), QStringLiteral("plot")}) {
        if (parser.isSet(name) && parser.value(name).isEmpty()) {
            *output = QStringLiteral("--%1 needs a file name").arg(name);
            return Parse::Error;
        }
    }
    return Parse::Run;
}

QString RunOptions::openGlBeforeParsing(int argc, char **argv)
{
    QString api;
    // Stops at the first "--", as parse() does, so an --opengl meant for the program is not picked
    // up.
    for (int i = 1; i < argc && qstrcmp(argv[i], "--") != 0; ++i) {
        // Both spellings are read and a later one overwrites an earlier: "--opengl es
        // --opengl=desktop" gives "desktop". The 9 is the length of "--opengl=", so the value
        // starts right behind it.
        if (qstrcmp(argv[i], "--opengl") == 0 && i + 1 < argc)
            api = QString::fromLocal8Bit(argv[++i]);
        else if (qstrncmp(argv[i], "--opengl=", 9) == 0)
            api = QString::fromLocal8Bit(argv[i] + 9);
    }
    return api;
}

QString RunOptions::timerTypeEnumName() const
{
    for (const TimerTypeName &name : timerTypes) {
        if (timerType == QLatin1String(name.option))
            return QLatin1String(name.enumName);
    }
    // Reached only for a word outside the table, which parse() refuses; it matches the member's
    // default.
    return QStringLiteral("Automatic");
}

QString RunOptions::cornerEnumName() const
{
    for (const CornerName &name : corners) {
        if (corner == QLatin1String(name.option))
            return QLatin1String(name.enumName);
    }
    // The same fallback as for the timer type, matching the default "top-left".
    return QStringLiteral("TopLeftCorner");
}

QUrl RunOptions::sceneUrl() const
{
    // A scheme of two letters or more: a single one is a drive letter.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    // "qrc:/main.qml" matches and is used as a URL, "C:/main.qml" is a path. A file name that
    // itself looks like a scheme, such as ab:c.qml, can be given as ./ab:c.qml, since a scheme
    // starts with a letter.
    if (scheme.match(scene).hasMatch())
        return QUrl(scene);
    // A relative path is resolved against the working directory at the time of the call.
    return QUrl::fromLocalFile(QFileInfo(scene).absoluteFilePath());
}

QString RunOptions::sceneName() const
{
    const QUrl url = sceneUrl();
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).absoluteFilePath() : url.toString();
}
