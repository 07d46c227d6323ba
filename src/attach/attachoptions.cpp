/*
 * Builds one AttachOptions value from environment variables that share a prefix. fromEnvironment()
 * starts from a default object; a number or choice it rejects adds a message to the error list and
 * leaves the default in force, so parsing never fails as a whole. Order counts there: the warm-up
 * cap and continuous redraw are worked out after the values they depend on. The other methods
 * serve later use, turning the stored timer word into its enum name and deriving output names for
 * further windows.
 */
#include "attachoptions.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace {

struct Name
{
    const char *value;
    const char *enumName;
};

// Both the validation in fromEnvironment() and the lookup in timerTypeEnumName() go through this
// table, so a new row reaches both. The accepted words are spelled out again in the error message,
// which has to be kept in step.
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

// Leaves *value alone when the variable is absent or rejected, so the default survives. A variable
// set to nothing counts as present, fails the parse and is reported. With a minimum of 1, "0" and
// "2.5" are both rejected.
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

} // namespace

AttachOptions AttachOptions::fromEnvironment(const QProcessEnvironment &environment, QStringList *errors)
{
    AttachOptions options;
    options.report = environment.value(prefix + QStringLiteral("REPORT"));
    options.log = environment.value(prefix + QStringLiteral("LOG"));
    options.screenshot = environment.value(prefix + QStringLiteral("SCREENSHOT"));
    readNumber(environment, "WARMUP", 0, &options.warmup, errors);
    readNumber(environment, "FRAMES", 1, &options.frames, errors);
    readNumber(environment, "DURATION", 1, &options.durationMs, errors);
    readNumber(environment, "PERIOD", 1, &options.periodMs, errors);
    readNumber(environment, "SAMPLING_INTERVAL", 1, &options.samplingIntervalMs, errors);
    // Without a WARMUP variable, the default may take at most half of a run with a frame limit: 10
    // frames cap it at 5, and 1 frame at 0.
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
    // Tests the resulting pair, as one variable set alone can clash with the other's default. Both
    // are reset together, because keeping one could leave them still out of order.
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

    // A run that measures redraws continuously, or an application that renders on demand
    // would give a few frames a minute.
    options.continuous = options.measuring();
    // An explicit 0 or 1 overrides the choice made from measuring(), so 0 wins even in a measuring
    // run.
    const QString continuous = environment.value(prefix + QStringLiteral("CONTINUOUS"));
    if (continuous == QLatin1String("1"))
        options.continuous = true;
    else if (continuous == QLatin1String("0"))
        options.continuous = false;
    else if (!continuous.isEmpty())
        errors->append(QStringLiteral("ignoring PERFORMANCE_OVERLAY_CONTINUOUS=\"%1\": expected 0 or 1").arg(continuous));
    return options;
}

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
    return QStringLiteral("Automatic");
}

// An index up to 1, an empty path and "-" come back unchanged. Otherwise the number goes before
// the last suffix: with index 2, "report.json" becomes "report-2.json" and "run.tar.gz" becomes
// "run.tar-2.gz".
QString AttachOptions::pathForWindow(const QString &path, int index)
{
    if (index <= 1 || path.isEmpty() || path == QLatin1String("-"))
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // The suffix comes from the file name alone, so "a.b/out" has none and becomes "a.b/out-2".
    // The extra 1 removes the dot.
    const QString base = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return base + QLatin1Char('-') + QString::number(index) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}
