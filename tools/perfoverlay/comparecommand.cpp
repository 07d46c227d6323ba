/*
 * Implements the compare subcommand, from its arguments to its exit code. run() checks the options
 * first, then loads the two reports with their logs, refuses pairs that cannot be compared, and
 * hands the rest to Comparison. The order matters to callers: each failure returns through fail()
 * before any of the comparison is printed, so standard output holds either a whole result or none.
 * Breached thresholds are looked at last, when the result is already out.
 */
#include "comparecommand.h"

#include "comparison.h"
#include "runplot.h"
#include "runrecord.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>

#include <cstdio>

namespace {

// Returns the exit code so that a caller can report and leave in one statement. The message goes
// to stderr, which keeps stdout clear for output that may be piped, such as JSON.
int fail(const QString &message)
{
    std::fprintf(stderr, "perfoverlay compare: %s\n", qPrintable(message));
    return CompareCommand::BadInput;
}

} // namespace

int CompareCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Compares two runs' reports, statistic by statistic. With both runs' per-frame logs\n"
            "(named in the reports, or given here) a Mann-Whitney U test of the frames tells a\n"
            "change from the noise; without them only the summary values are compared.\n"
            "Exit codes: 0 no regression, 1 a --fail-on threshold breached, 2 bad input."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("base-log"), QStringLiteral("The base run's per-frame log, instead of the one its report names."), QStringLiteral("file")},
        {QStringLiteral("new-log"), QStringLiteral("The new run's per-frame log, instead of the one its report names."), QStringLiteral("file")},
        {QStringLiteral("fail-on"), QStringLiteral("Exit 1 when a statistic got worse beyond the noise by more than its limit: "
                                                   "\"p99>5%,median>3%,interval.p99>2ms\"."), QStringLiteral("limits")},
        {QStringLiteral("format"), QStringLiteral("text, json or markdown (default text)."), QStringLiteral("format")},
        {QStringLiteral("alpha"), QStringLiteral("Significance level of the noise test (default 0.01)."), QStringLiteral("p")},
        {QStringLiteral("plot"), QStringLiteral("Draw both runs' frames into <file> (.png or .svg)."), QStringLiteral("file")},
    });
    parser.addPositionalArgument(QStringLiteral("base"), QStringLiteral("The report to compare against."));
    parser.addPositionalArgument(QStringLiteral("new"), QStringLiteral("The report of the run in question."));

    // The parser skips the first argument as the program's name but would count the subcommand as
    // a positional. Removing index 1 turns "perfoverlay compare a.json b.json" into two
    // positionals instead of three. The size check keeps removeAt() within the list.
    QStringList commandArguments = arguments;
    if (commandArguments.size() > 1)
        commandArguments.removeAt(1);
    // parse() leaves errors and --help to this code, where process() would exit by itself with its
    // own code instead of BadInput.
    if (!parser.parse(commandArguments))
        return fail(parser.errorText());
    // Help is answered before the positionals are counted, so it works without any reports. The
    // usage line is patched because the parser does not know of the subcommand.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("[options] base new"), QStringLiteral("compare [options] base new"))), stdout);
        return NoRegression;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        return fail(QStringLiteral("expected two reports, BASE.json and NEW.json; got %1").arg(positional.size()));

    const QString format = parser.isSet(QStringLiteral("format")) ? parser.value(QStringLiteral("format")) : QStringLiteral("text");
    if (format != QLatin1String("text") && format != QLatin1String("json") && format != QLatin1String("markdown"))
        return fail(QStringLiteral("invalid value for --format: \"%1\" (expected text, json or markdown)").arg(format));
    double alpha = 0.01;
    if (parser.isSet(QStringLiteral("alpha"))) {
        bool ok = false;
        alpha = parser.value(QStringLiteral("alpha")).toDouble(&ok);
        if (!ok || !(alpha > 0 && alpha < 1))
            return fail(QStringLiteral("invalid value for --alpha: \"%1\" (expected a number between 0 and 1)").arg(parser.value(QStringLiteral("alpha"))));
    }
    QVector<Comparison::Threshold> thresholds;
    QString error;
    // Without --fail-on the list stays empty, and the loop at the end then finds no breach.
    if (parser.isSet(QStringLiteral("fail-on")) && !Comparison::parseThresholds(parser.value(QStringLiteral("fail-on")), &thresholds, &error))
        return fail(error);
    const QString plot = parser.value(QStringLiteral("plot"));
    if (parser.isSet(QStringLiteral("plot"))) {
        // An explicitly empty name is refused here, because further down an empty plot means that
        // no picture was asked for.
        error = plot.isEmpty() ? QStringLiteral("--plot needs a file name") : RunPlot::checkFormat(plot);
        if (!error.isEmpty())
            return fail(error);
    }

    RunRecord base;
    RunRecord next;
    // The base is loaded first and || stops at the first failure, so error describes that one. A
    // log option not given is passed on as an empty string.
    if (!RunRecord::load(positional.at(0), parser.value(QStringLiteral("base-log")), &base, &error)
            || !RunRecord::load(positional.at(1), parser.value(QStringLiteral("new-log")), &next, &error))
        return fail(error);
    // The file and scene names are filled in by one arg() call, so a "%3" inside a file name is
    // not taken for a placeholder.
    if (base.scene() != next.scene())
        return fail(QStringLiteral("%1 and %2 are reports of different scenes (%3, %4)")
                            .arg(positional.at(0), positional.at(1), base.scene(), next.scene()));
    if (base.method() != next.method())
        return fail(QStringLiteral("%1 and %2 were measured with different methods (%3, %4)")
                            .arg(positional.at(0), positional.at(1), base.method(), next.method()));

    const Comparison comparison(base, next, alpha);
    // apply() gets the thresholds by pointer and has to run before the output and the final loop,
    // which both use them afterwards.
    if (!comparison.apply(&thresholds, &error))
        return fail(error);

    // Drawn before the text is printed, so a picture that cannot be written ends in BadInput with
    // nothing on stdout.
    if (!plot.isEmpty()) {
        const RunPlot picture({&base, &next}, {QStringLiteral("base"), QStringLiteral("new")});
        if (!picture.write(plot, &error))
            return fail(error);
    }

    QByteArray output;
    if (format == QLatin1String("json"))
        output = QJsonDocument(comparison.toJson(thresholds)).toJson(QJsonDocument::Indented);
    else if (format == QLatin1String("markdown"))
        output = comparison.toMarkdown(thresholds).toUtf8();
    else
        output = comparison.toText(thresholds).toUtf8();
    // Written by length as UTF-8 bytes, without the conversion to the local encoding that
    // qPrintable() makes.
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);

    // One breach is enough for exit code 1, and the full comparison has been printed by then.
    // qAsConst() keeps the loop from detaching the shared vector.
    for (const Comparison::Threshold &threshold : qAsConst(thresholds)) {
        if (threshold.breached)
            return Regression;
    }
    return NoRegression;
}
