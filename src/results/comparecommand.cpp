/*
 * Takes "perfoverlay compare" from its arguments to its exit code. Option values are checked
 * before any report is opened; then both runs are loaded in parallel, refused when their scenes or
 * methods differ, and handed to a Comparison. Its apply() has to come before the thresholds are
 * printed or judged, because it fills in which statistic each one means and whether it is
 * breached. Errors leave through fail(), which writes to standard error and yields the exit code
 * for bad input.
 */
#include "comparecommand.h"

#include "comparison.h"
#include "outputfiles.h"
#include "runplot.h"
#include "runrecord.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "perfoverlay compare: %s\n", qPrintable(message));
    return CompareCommand::BadInput;
}

} // namespace

// The texts repeat rules kept elsewhere: Comparison::parseThresholds() defines the syntax of the
// limits, and run() sets the defaults. Change them together.
QList<QCommandLineOption> CompareCommand::options()
{
    return {
        {QStringLiteral("base-log"), QStringLiteral("The base run's per-frame log, instead of the one its report names."), QStringLiteral("file")},
        {QStringLiteral("new-log"), QStringLiteral("The new run's per-frame log, instead of the one its report names."), QStringLiteral("file")},
        {QStringLiteral("fail-on"), QStringLiteral("Exit 1 when a statistic got worse beyond the noise by more than its limit: "
                                                   "\"p99>5%,median>3%,interval.p99>2ms\"; a stage's as \"sync.p95>10%\" "
                                                   "(STAGE.median|p95|p99), the low frame rates as \"onePercentLowFps>10%\", "
                                                   "the resident set as \"residentSet.peakBytes>50MB\"."), QStringLiteral("limits")},
        {QStringLiteral("undecided"), QStringLiteral("What --fail-on does with a limit the runs have too few frames to judge, "
                                                     "worse by more than it but within the noise: fail or pass (default fail)."),
         QStringLiteral("fail|pass")},
        {QStringLiteral("format"), QStringLiteral("text, json or markdown (default text)."), QStringLiteral("format")},
        {QStringLiteral("alpha"), QStringLiteral("Significance level of the noise test (default 0.01)."), QStringLiteral("p")},
        {QStringLiteral("plot"), QStringLiteral("Draw both runs' frames into <file> (.png or .svg), with their stages and "
                                                "resident set where they have them."), QStringLiteral("file")},
        {QStringLiteral("quiet"), QStringLiteral("Print nothing on standard output: the exit code tells.")},
    };
}

int CompareCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Compares two runs' reports, statistic by statistic: render time, frame interval, the\n"
            "low frame rates, each stage of a frame, CPU and the resident set. With both runs'\n"
            "per-frame logs (named in the reports, or given here) a Mann-Whitney U test of the\n"
            "frames tells a change from the noise; without them only the summary values are compared.\n"
            "Exit codes: 0 no regression, 1 a --fail-on threshold breached (or undecided,\n"
            "unless --undecided pass), 2 bad input."));
    parser.addHelpOption();
    parser.addOptions(options());
    parser.addPositionalArgument(QStringLiteral("base"), QStringLiteral("The report to compare against."));
    parser.addPositionalArgument(QStringLiteral("new"), QStringLiteral("The report of the run in question."));

    QStringList commandArguments = arguments;
    // Drops the word "compare" but keeps the program's name, which the parser expects as the first
    // argument and skips.
    if (commandArguments.size() > 1)
        commandArguments.removeAt(1);
    // parse() hands an error back, where process() would end the program with exit code 1, which
    // here means a regression.
    if (!parser.parse(commandArguments))
        return fail(parser.errorText());
    // Asked before the reports are counted, so that --help works without any.
    if (parser.isSet(QStringLiteral("help"))) {
        const QString text = parser.helpText();
        // The parser's own first line, its usage, is cut off and replaced by one that names the
        // command.
        std::fputs(qPrintable(QStringLiteral("Usage: perfoverlay compare [options] BASE.json NEW.json\n")
                              + text.mid(text.indexOf(QLatin1Char('\n')) + 1)),
                   stdout);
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
    Comparison::Undecided undecided = Comparison::Undecided::Fail;
    if (parser.isSet(QStringLiteral("undecided"))) {
        const QString value = parser.value(QStringLiteral("undecided"));
        if (value == QLatin1String("pass"))
            undecided = Comparison::Undecided::Pass;
        else if (value != QLatin1String("fail"))
            return fail(QStringLiteral("invalid value for --undecided: \"%1\" (expected fail or pass)").arg(value));
    }
    QVector<Comparison::Threshold> thresholds;
    QString error;
    // Checks the syntax alone. Whether the statistics exist is known once the reports are loaded,
    // and apply() tells it.
    if (parser.isSet(QStringLiteral("fail-on")) && !Comparison::parseThresholds(parser.value(QStringLiteral("fail-on")), &thresholds, &error))
        return fail(error);
    const QString plot = parser.value(QStringLiteral("plot"));
    if (parser.isSet(QStringLiteral("plot"))) {
        // An empty error means that all went well so far; each further check of the plot's file
        // runs only then, so the first failure is the one reported.
        error = plot.isEmpty() ? QStringLiteral("--plot needs a file name") : RunPlot::checkFormat(plot);
        if (error.isEmpty()) {
            QStringList inputs{positional.at(0), positional.at(1)};
            for (const QString &log : {parser.value(QStringLiteral("base-log")), parser.value(QStringLiteral("new-log"))}) {
                if (!log.isEmpty())
                    inputs.append(log);
            }
            error = OutputFiles::checkDistinct({{QStringLiteral("plot"), plot}}, inputs);
        }
        if (error.isEmpty())
            error = OutputFiles::checkWritable(plot);
        if (!error.isEmpty())
            return fail(error);
    }

    RunRecord base;
    RunRecord next;
    // Each stage is summarised as the logs are read; only a plot's stages keep their frames.
    for (RunRecord *run : {&base, &next}) {
        // One bit per stage, all set: three stages would give (1 << 3) - 1 = 7, binary 111.
        run->setStagesSummarised((1u << RunRecord::stageCount) - 1);
        run->setStagesKept(plot.isEmpty() ? 0 : RunPlot::stagesDrawn());
    }
    // The two runs are read side by side; the base's error is told first.
    const QString baseLog = parser.value(QStringLiteral("base-log"));
    const QString nextLog = parser.value(QStringLiteral("new-log"));
    const QString nextReport = positional.at(1);
    QString nextError;
    bool nextLoaded = false;
    // The thread writes `next`, `nextError` and `nextLoaded`, and this one writes `base` and
    // `error`, so they share nothing that changes. The report's and the log's names were copied
    // out beforehand, which keeps the parser out of the thread.
    std::thread reader([&] { nextLoaded = RunRecord::load(nextReport, nextLog, &next, &nextError); });
    const bool baseLoaded = RunRecord::load(positional.at(0), baseLog, &base, &error);
    // Joined before any return: destroying a thread that is still joinable ends the program, and
    // the lambda refers to locals of this function.
    reader.join();
    if (!baseLoaded)
        return fail(error);
    if (!nextLoaded)
        return fail(nextError);
    if (base.scene() != next.scene())
        return fail(QStringLiteral("%1 and %2 are reports of different scenes (%3, %4)")
                            .arg(positional.at(0), positional.at(1), base.scene(), next.scene()));
    if (base.method() != next.method())
        return fail(QStringLiteral("%1 and %2 were measured with different methods (%3, %4)")
                            .arg(positional.at(0), positional.at(1), base.method(), next.method()));

    const Comparison comparison(base, next, alpha);
    // Also looks up each threshold's statistic. A name that the reports do not share is bad input,
    // told before a plot is written.
    if (!comparison.apply(&thresholds, &error))
        return fail(error);

    if (!plot.isEmpty()) {
        const RunPlot picture({&base, &next}, {QStringLiteral("base"), QStringLiteral("new")});
        if (!picture.write(plot, &error))
            return fail(error);
    }

    QByteArray output;
    if (format == QLatin1String("json")) {
        output = QJsonDocument(comparison.toJson(thresholds, undecided)).toJson(QJsonDocument::Indented);
    } else if (format == QLatin1String("markdown")) {
        output = comparison.toMarkdown(thresholds, undecided).toUtf8();
    } else {
        // Colours for a person at a terminal who has not turned them off.
        const bool colour = ::isatty(STDOUT_FILENO) && qEnvironmentVariable("NO_COLOR").isEmpty()
                && qEnvironmentVariable("TERM") != QLatin1String("dumb");
        output = comparison.toText(thresholds, undecided, colour).toUtf8();
    }
    // Silences the result but not the errors, which went to standard error. A plot has been
    // written by now either way.
    if (!parser.isSet(QStringLiteral("quiet"))) {
        std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
        std::fflush(stdout);
    }

    // Judged by the same function that fills "regression" in the JSON, so the two agree.
    return Comparison::fails(thresholds, undecided) ? Regression : NoRegression;
}
