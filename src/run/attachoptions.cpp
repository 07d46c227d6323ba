/*
 * Turns environment variables into an AttachOptions and works out where each window's output goes.
 * fromEnvironment() starts from the struct's defaults; a number or name that fails its check
 * leaves the default in place and adds a message to the caller's list instead of stopping the run.
 * The order of reading matters where options depend on one another: the warm-up is fitted to the
 * frame limit, and the period compared with the sampling interval, after both are read. The table
 * of timer types serves the check here and the later translation in timerTypeEnumName().
 */
#include "attachoptions.h"

#include "openglchoice.h"
#include "overlaytoggle.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <limits>
#include <vector>

#include <sys/stat.h>

namespace {

// `value` is the spelling accepted from the environment, matched case and all; `enumName` is what
// timerTypeEnumName() returns for it.
struct Name
{
    const char *value;
    const char *enumName;
};

constexpr Name timerTypes[] = {
    {"automatic", "Automatic"},
    {"trivial", "Trivial"},
    {"arb", "ARBTimerQuery"},
    {"ext", "EXTTimerQuery"},
};

struct CornerName
{
    const char *value;
    AttachOptions::Corner corner;
};

constexpr CornerName corners[] = {
    {"top-left", AttachOptions::Corner::TopLeft},
    {"top-right", AttachOptions::Corner::TopRight},
    {"bottom-left", AttachOptions::Corner::BottomLeft},
    {"bottom-right", AttachOptions::Corner::BottomRight},
};

const QString prefix = QStringLiteral("PERFORMANCE_OVERLAY_");

// An unset variable leaves `*value` alone without a message, but one set to empty text fails to
// parse and is reported. Base 10 refuses "0x10", and a number too large for an int fails the same
// way.
void readNumber(const QProcessEnvironment &environment, const char *name, int minimum, int *value, QStringList *errors)
{
    const QString variable = prefix + QLatin1String(name);
    if (!environment.contains(variable))
        return;
    const QString text = environment.value(variable);
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || number < minimum) {
        errors->append(QStringLiteral("ignoring %1=\"%2\": expected a whole number of at least %3")
                               .arg(variable, text)
                               .arg(minimum));
        return;
    }
    *value = number;
}

// Every variable the plugin reads, beside PERFORMANCE_OVERLAY itself.
constexpr const char *knownNames[] = {"REPORT", "LOG", "SCREENSHOT", "FRAMES", "DURATION", "WARMUP", "BUDGET",
                                      "TIMER_TYPE", "PERIOD", "SAMPLING_INTERVAL", "CORNER", "CONTINUOUS", "QUIET", "OPENGL", "STAGES",
                                      "STATUS", "CONTROL", "TOGGLE_KEY"};

// Counts the insertions, deletions and replacements that turn `a` into `b`, keeping a single row:
// before round i, row[j] holds the distance from the first i - 1 characters of `a` to the first j
// of `b`. FRAME against FRAMES gives 1.
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // Holds the previous round's value one column to the left, saved because row[j - 1] has
        // been overwritten by the time it is needed.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

// A name with the prefix that is none of the plugin's would otherwise be ignored unseen.
void warnOfUnknownNames(const QProcessEnvironment &environment, QStringList *errors)
{
    for (const QString &variable : environment.keys()) {
        // The prefix ends in an underscore, so PERFORMANCE_OVERLAY itself is passed over here.
        if (!variable.startsWith(prefix))
            continue;
        const QString name = variable.mid(prefix.size());
        QString closest;
        int distance = std::numeric_limits<int>::max();
        for (const char *known : knownNames) {
            const int d = editDistance(name.toUpper(), QLatin1String(known));
            if (d == 0 && name == QLatin1String(known)) {
                closest.clear();
                distance = 0;
                break;
            }
            // The strict comparison keeps the earlier entry of knownNames on a tie, so the table's
            // order decides which name is suggested.
            if (d < distance) {
                distance = d;
                closest = QLatin1String(known);
            }
        }
        if (distance > 0)
            errors->append(QStringLiteral("ignoring %1: no such setting; did you mean %2?").arg(variable, prefix + closest));
    }
}

} // namespace

AttachOptions AttachOptions::fromEnvironment(const QProcessEnvironment &environment, QStringList *errors)
{
    AttachOptions options;
    options.report = environment.value(prefix + QStringLiteral("REPORT"));
    options.log = environment.value(prefix + QStringLiteral("LOG"));
    options.screenshot = environment.value(prefix + QStringLiteral("SCREENSHOT"));
    // Zero is accepted for the warm-up alone: FRAMES=0 or DURATION=0 is reported, and having no
    // limit is asked for by leaving them unset.
    readNumber(environment, "WARMUP", 0, &options.warmup, errors);
    readNumber(environment, "FRAMES", 1, &options.frames, errors);
    readNumber(environment, "DURATION", 1, &options.durationMs, errors);
    readNumber(environment, "PERIOD", 1, &options.periodMs, errors);
    readNumber(environment, "SAMPLING_INTERVAL", 1, &options.samplingIntervalMs, errors);
    // Needs the frame limit read above. FRAMES=8 lowers the default warm-up of 10 to 4, FRAMES=100
    // keeps 10, and a WARMUP that is set is not adjusted.
    if (!environment.contains(prefix + QStringLiteral("WARMUP")) && options.frames > 0)
        options.warmup = std::min(options.warmup, options.frames / 2);
    const QString budget = environment.value(prefix + QStringLiteral("BUDGET"));
    if (!budget.isEmpty()) {
        bool ok = false;
        const double value = budget.toDouble(&ok);
        if (ok && value > 0 && value <= 1e6)
            options.budgetMs = value;
        else
            errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_BUDGET=\"%1\": expected milliseconds above 0").arg(budget));
    }
    options.quiet = environment.value(prefix + QStringLiteral("QUIET")) == QLatin1String("1");
    // Checked as a pair, since either variable can clash with the other's default:
    // SAMPLING_INTERVAL=6000 alone exceeds the period of 5000. Both go back together, as resetting
    // just one could leave them still at odds.
    if (options.periodMs < options.samplingIntervalMs) {
        errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_PERIOD and PERFORMANCE_OVERLAY_SAMPLING_INTERVAL: "
                                      "the period (%1 ms) must be at least the sampling interval (%2 ms)")
                               .arg(options.periodMs)
                               .arg(options.samplingIntervalMs));
        options.periodMs = AttachOptions().periodMs;
        options.samplingIntervalMs = AttachOptions().samplingIntervalMs;
    }

    const QString timerType = environment.value(prefix + QStringLiteral("TIMER_TYPE"));
    if (!timerType.isEmpty()) {
        bool known = false;
        for (const Name &name : timerTypes)
            known = known || timerType == QLatin1String(name.value);
        // The environment's spelling is what is stored; timerTypeEnumName() looks it up again when
        // asked.
        if (known)
            options.timerType = timerType;
        else
            errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_TIMER_TYPE=\"%1\": expected automatic, trivial, arb or ext")
                                   .arg(timerType));
    }

    const QString corner = environment.value(prefix + QStringLiteral("CORNER"));
    if (!corner.isEmpty()) {
        bool known = false;
        for (const CornerName &name : corners) {
            if (corner == QLatin1String(name.value)) {
                options.corner = name.corner;
                known = true;
            }
        }
        if (!known)
            errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_CORNER=\"%1\": expected top-left, top-right, "
                                          "bottom-left or bottom-right")
                                   .arg(corner));
    }

    const QString stages = environment.value(prefix + QStringLiteral("STAGES"));
    // Empty text counts as unset and "0" is taken silently; text other than these and "1" is
    // reported and leaves the default.
    if (stages == QLatin1String("1"))
        options.stages = true;
    else if (!stages.isEmpty() && stages != QLatin1String("0"))
        errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_STAGES=\"%1\": expected 0 or 1").arg(stages));

    const QString openGl = environment.value(prefix + QStringLiteral("OPENGL"));
    // Filled merely to test the name, as the text is what is kept. An unset variable reaches
    // fromName() too, as empty text.
    OpenGlChoice::Api api;
    if (OpenGlChoice::fromName(openGl, &api))
        options.openGl = openGl;
    else
        errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_OPENGL=\"%1\": expected es or desktop").arg(openGl));

    const QString toggleKey = environment.value(prefix + QStringLiteral("TOGGLE_KEY"));
    QKeySequence key;
    // `key` likewise serves the check alone. Empty text that parseKey() refuses keeps the default
    // key without a message.
    if (OverlayToggle::parseKey(toggleKey, &key))
        options.toggleKey = toggleKey;
    else if (!toggleKey.isEmpty())
        errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_TOGGLE_KEY=\"%1\": expected a key with its modifiers, "
                                      "such as %2, or none")
                               .arg(toggleKey, OverlayToggle::defaultKey()));

    warnOfUnknownNames(environment, errors);
    // Off unless asked for: a run measures the frames the application draws by itself.
    const QString continuous = environment.value(prefix + QStringLiteral("CONTINUOUS"));
    if (continuous == QLatin1String("1"))
        options.continuous = true;
    else if (!continuous.isEmpty() && continuous != QLatin1String("0"))
        errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_CONTINUOUS=\"%1\": expected 0 or 1").arg(continuous));
    return options;
}

// Copies the table behind the unknown-name check, so a variable added there shows up in both.
// STATUS and CONTROL are listed although fromEnvironment() does not store them, which keeps them
// from being reported as unknown.
QStringList AttachOptions::variableNames()
{
    QStringList names;
    for (const char *name : knownNames)
        names.append(QLatin1String(name));
    return names;
}

// One output path or one limit is enough; warm-up, budget and the display options do not count.
bool AttachOptions::measuring() const
{
    return !report.isEmpty() || !log.isEmpty() || !screenshot.isEmpty() || frames > 0 || durationMs > 0;
}

QString AttachOptions::timerTypeEnumName() const
{
    for (const Name &name : timerTypes) {
        if (timerType == QLatin1String(name.value))
            return QLatin1String(name.enumName);
    }
    // Reached when `timerType` was set directly to something outside the table, as
    // fromEnvironment() stores none but its names.
    return QStringLiteral("Automatic");
}

QString AttachOptions::pathForWindow(const QString &path, int index)
{
    if (index <= 1 || path.isEmpty())
        return path;
    struct stat status;
    // stat() follows symbolic links, so a link to a device counts as the device. A path that does
    // not exist yet makes stat() fail and goes on to be numbered, while an existing directory
    // gives an empty result.
    if (path == QLatin1String("-") || (::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode)))
        return QString();
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // The extra 1 removes the dot. For window 2, out.json becomes out-2.json, run.tar.gz becomes
    // run.tar-2.gz because suffix() takes what follows the last dot, and a plain report becomes
    // report-2.
    const QString base = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return base + QLatin1Char('-') + QString::number(index) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}
