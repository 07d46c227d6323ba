/*
 * Compares two runs statistic by statistic and says which changes stand out from the noise. The
 * constructor first builds distributions, one rank test for each family of values, then the rows
 * of statistics, each of which takes its verdict from the distribution named by its family.
 * apply() matches the user's thresholds to those rows and stores the row's index and the outcome
 * in each. The printing methods read that index, so they must be given thresholds that apply() of
 * the same object has accepted. Rows without a matching distribution are compared by their summary
 * values alone.
 */
#include "comparison.h"

#include "reportformat.h"
#include "runreport.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ReportFormat;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr int batchCount = BatchSummary::batchCount;
constexpr int minimumBatchSize = BatchSummary::minimumBatchSize;

// Top-level numbers that describe how the run was made, not how it performed.
bool isSetting(const QString &key)
{
    static const QSet<QString> settings{Key::formatVersion, Key::frames, Key::warmupFrames, Key::failedFrames,
                                        Key::exitCode, Key::exitSignal, Legacy::sceneExitCode};
    // The suffixes concern plain numbers at the top level, such as a configured duration. Measured
    // times come as objects with a median and percentiles, and addStatistics() does not ask this
    // of them.
    return settings.contains(key) || key.endsWith(QLatin1String("Ms")) || key.endsWith(QLatin1String("Hz"));
}

// A rate is better when higher, the reverse of times, counts and shares; addStatistics() takes the
// direction of a row from this.
bool isRate(const QString &key)
{
    return key.contains(QLatin1String("fps"), Qt::CaseInsensitive) || key.contains(QLatin1String("PerSecond"), Qt::CaseInsensitive);
}

// The distribution whose frames decide on a key's noise.
QString familyOf(const QString &key)
{
    // The names returned here must be those given to addDistribution() and addSamples(), since
    // addStatistic() pairs row and test by comparing them. An empty name leaves the row untested.
    if (key == Key::renderTimeMs)
        return QStringLiteral("renderTime");
    if (key == Key::cpuUsagePercent)
        return QStringLiteral("cpu");
    if (key.contains(QLatin1String("interval"), Qt::CaseInsensitive) || isRate(key)
            || key.contains(QLatin1String("budget"), Qt::CaseInsensitive) || key.contains(QLatin1String("long"), Qt::CaseInsensitive))
        return QStringLiteral("interval");
    return QString();
}

// "renderTimeMs" -> "render time", "overBudgetFrames" -> "over budget frames".
QString labelOf(const QString &key)
{
    if (key == Key::renderTimeMs)
        return QStringLiteral("render time");
    if (key == Key::onePercentLowFps)
        return QStringLiteral("1 % low fps");
    if (key == Key::pointOnePercentLowFps)
        return QStringLiteral("0.1 % low fps");
    if (key == Key::cpuUsagePercent)
        return QStringLiteral("CPU");
    // Other keys lose their unit and are split at the capitals: "frameIntervalMs" becomes
    // "frameInterval", then "frame interval".
    QString name = key;
    for (const char *unit : {"Ms", "Percent"}) {
        if (name.endsWith(QLatin1String(unit)))
            name.chop(int(qstrlen(unit)));
    }
    QString label;
    for (const QChar c : name) {
        // No space before a capital that opens the name.
        if (c.isUpper() && !label.isEmpty())
            label += QLatin1Char(' ');
        label += c.toLower();
    }
    return label.replace(QStringLiteral("fps"), QStringLiteral("fps"));
}

QString unitOf(const QString &key)
{
    if (key.endsWith(QLatin1String("Ms")))
        return QStringLiteral("ms");
    if (key.endsWith(QLatin1String("Percent")))
        return QStringLiteral("%");
    return QString();
}

// The stages a report summarises, in the order their rows come, and what compare shows of each.
const QLatin1String reportStages[] = {Stage::gui, Stage::polish, Stage::animations, Stage::blocked, Stage::sync,
                                      Stage::render, Stage::gpu, Stage::swap, Stage::wait};
// addStages() makes rows of just these and parseThresholds() accepts just these for a stage, so
// both follow a change here.
const QLatin1String stageStatistics[] = {Summary::median, Summary::p95, Summary::p99};

// Gives the stage in the reports' own spelling whatever the case typed, so "SYNC" finds "sync";
// empty when there is no such stage.
QString knownStage(const QString &name)
{
    for (const QLatin1String stage : reportStages) {
        if (name.compare(stage, Qt::CaseInsensitive) == 0)
            return stage;
    }
    return QString();
}

template<size_t N>
QString joined(const QLatin1String (&names)[N], const QString &separator)
{
    QStringList result;
    for (const QLatin1String name : names)
        result.append(name);
    return result.join(separator);
}

// The stage's frames decide on its noise; the GPU's are the render times.
QString stageFamily(const QString &stage)
{
    return stage == Stage::gpu ? QStringLiteral("renderTime") : stage;
}

// Three decimals down to 0.001, below that an exponent: 0.0234 reads "0.023" and 0.00002 reads
// "2.0e-05" instead of 0.000.
QString formatP(double p)
{
    if (p >= 0.001)
        return QString::number(p, 'f', 3);
    return QString::number(p, 'e', 1);
}

// JSON has neither NaN nor infinity, so a value that is not finite is written as null.
QJsonValue number(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

// The chance that a change of the size asked about shows at the level asked for.
constexpr double power = 0.8;
// Estimates of the frames a run needs stop here: beyond, "about" means nothing.
constexpr double maximumEstimate = 1e9;

// Inverts the normal distribution by bisection: 0.5 * erfc(-x / sqrt 2) is the share below x, and
// the half that holds the wanted share is kept each time. 200 halvings of the range from -40 to 40
// go past the precision of a double. A probability of 0.8 gives about 0.84, and 0.995 about 2.58.
double normalQuantile(double probability)
{
    double low = -40;
    double high = 40;
    for (int i = 0; i < 200; ++i) {
        const double middle = (low + high) / 2;
        (0.5 * std::erfc(-middle / std::sqrt(2.0)) < probability ? low : high) = middle;
    }
    return (low + high) / 2;
}

// How far the test's z must reach: the two-sided level plus the margin for the power.
double neededZ(double alpha)
{
    // With alpha 0.01 this is about 2.58 + 0.84 = 3.42.
    return normalQuantile(1 - alpha / 2) + normalQuantile(power);
}

// The share of pairs (base, new) with the new value larger that the rank test needs to show,
// with n and m values: 1 or more when it never can.
double neededSuperiority(int n, int m, double alpha)
{
    // The root is the standard deviation of the rank test's U when nothing differs; divided by the
    // number of pairs it becomes a share. At alpha 0.01, 10 against 10 values need 0.5 + 3.42 *
    // 13.2 / 100, about 0.95. 5 against 5 would need about 1.15, more than all the pairs, so no
    // change can show.
    const double pairs = double(n) * double(m);
    return 0.5 + neededZ(alpha) * std::sqrt(pairs * (n + m + 1) / 12.0) / pairs;
}

// Takes a copy because it sorts; callers keep their values in order.
double median(std::vector<double> values)
{
    if (values.empty())
        return notANumber;
    std::sort(values.begin(), values.end());
    return SampleStatistics::medianOfSorted(values);
}

// The values' spread as a normal distribution's standard deviation, from their median absolute
// deviation, relative to their median; NaN for fewer than two values or a median of 0.
double relativeSpread(const std::vector<double> &values)
{
    const double centre = median(values);
    // The negated test also catches a centre that is NaN.
    if (values.size() < 2 || !(centre > 0))
        return notANumber;
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (const double value : values)
        deviations.push_back(std::abs(value - centre));
    // 1.4826 turns a normal distribution's median absolute deviation into its standard deviation.
    // For 9, 10 and 11 the deviations are 1, 0 and 1, their median is 1, and the result is 1.4826
    // / 10, about 0.15. A single outlier hardly moves it.
    return 1.4826 * median(deviations) / centre;
}

// Families whose statistics move with the values tested, so that the test's resolution applies
// to them: times, rates and CPU shares, but not counts of frames nor their shares.
bool movesWithFamily(const Comparison::Statistic &statistic)
{
    if (statistic.family.isEmpty() || statistic.name.endsWith(QLatin1String("Share")))
        return false;
    return statistic.unit == QLatin1String("ms") || isRate(statistic.name)
            || (statistic.family == QLatin1String("cpu") && statistic.unit == QLatin1String("%"));
}

QString formatLimit(const Comparison::Threshold &threshold, const QString &unit)
{
    const QString value = QString::number(threshold.limit, 'g', 6);
    if (threshold.relative)
        return value + QStringLiteral(" %");
    return unit.isEmpty() ? value : value + QLatin1Char(' ') + unit;
}

// A timing method as the overlay and the summary name it, with the --timer-type value.
QString methodName(const QString &method)
{
    // A description equal to the value adds nothing, so the value is then shown once.
    const QString name = RunReport::timerTypeDescription(method);
    return name == method ? method : QStringLiteral("%1 (%2)").arg(name, method);
}

// An estimate as a person reads one: two significant digits.
QString roundedCount(int count)
{
    // 1234 is divided by 10 until it is below 100, which leaves 12.34 at a scale of 100, and comes
    // out as 1200.
    double scale = 1;
    while (count / scale >= 100)
        scale *= 10;
    return QString::number(qint64(std::round(count / scale) * scale));
}

// Terminal escape sequences for bold red, green and back to normal. Text that opens with one of
// the first two must end with the last, or the colour runs on.
const char *const red = "\x1b[1;31m";
const char *const green = "\x1b[32m";
const char *const plain = "\x1b[0m";

} // namespace

// The smallest change, in percent, that the test can be expected to show. Infinity means that no
// change could, however large, and NaN that the noise is not known; callers tell these two apart.
double Comparison::Distribution::resolution(double alpha) const
{
    // The test ranks batch medians where there are batches and the values themselves otherwise, so
    // the sizes have to be counted the same way.
    const int n = baseBatches > 0 ? baseBatches : baseValues;
    const int m = newBatches > 0 ? newBatches : newValues;
    if (!std::isfinite(noise) || n < 1 || m < 1)
        return notANumber;
    // For 10 against 10 batches at alpha 0.01 the share is about 0.95, its quantile about 1.67,
    // and a noise of 0.02 gives 100 * 0.02 * 1.41 * 1.67, about 4.7 %.
    const double superiority = neededSuperiority(n, m, alpha);
    if (superiority >= 1)
        return std::numeric_limits<double>::infinity();
    // Two normal samples apart by d standard deviations: P(new > base) = Phi(d / sqrt 2).
    return 100 * noise * std::sqrt(2.0) * normalQuantile(superiority);
}

// Estimates how many values each run needs before a change of `percent` can be told. 0 stands for
// no estimate, and formatThreshold() then leaves that part of its line out.
int Comparison::Distribution::valuesNeeded(double percent, double alpha) const
{
    const double change = percent / 100;
    if (!std::isfinite(noise) || !(change > 0))
        return 0;
    // Without any spread there is nothing to average out, and the division by the noise further
    // down would fail.
    if (noise == 0)
        return std::max(baseValues, newValues);
    if (baseBatches > 0) {
        // As many batches as ever, each longer: their medians spread less, by the square root
        // of their length where frames are independent, so this is the least that would do.
        const double superiority = neededSuperiority(batchCount, batchCount, alpha);
        // Guards the quantile below, which has no finite answer for a share of 1 or more.
        if (superiority >= 1)
            return 0;
        const double spreadNeeded = change / (std::sqrt(2.0) * normalQuantile(superiority));
        // Halving the spread takes four times the length. With 1000 frames in 10 batches, a noise
        // of 0.04 and a change of 5 % at alpha 0.01, the spread must fall to about 0.021, so a
        // batch grows from 100 to about 355 frames and the run to about 3550.
        const double batchSize = double(baseValues) / baseBatches * std::pow(noise / spreadNeeded, 2);
        return int(std::min(std::ceil(std::max<double>(batchSize, minimumBatchSize) * batchCount), maximumEstimate));
    }
    // Samples of a spread that stays: more of them, until the rank test reaches the level.
    const double gap = (0.5 * std::erfc(-change / (noise * std::sqrt(2.0))) - 0.5) / neededZ(alpha);
    // Without a gap no number of samples would do, and the next line would divide by zero.
    if (!(gap > 0))
        return 0;
    // With n values in each run the test needs a gap of sqrt((2n + 1) / 12) / n, which makes 12
    // gap² n² - 2n - 1 = 0; this is its positive root. A gap of 0.1 gives 4.12 / 0.24, about 17.2,
    // rounded up to 18. The cap is applied before the cast, so that the int cannot overflow.
    return int(std::min(std::ceil((2 + std::sqrt(4 + 48 * gap * gap)) / (24 * gap * gap)), maximumEstimate));
}

double Comparison::Statistic::relativeChange() const
{
    // From 0 there is no percentage unless nothing changed. NaN tells apply() and formatRelative()
    // so, and each treats it in its own way.
    if (base == 0)
        return next == 0 ? 0 : notANumber;
    // Dividing by the absolute value keeps the sign of the change when the base is negative, as
    // the growth of memory can be: from -10 to -5 is +50 %.
    return (next - base) / std::abs(base) * 100;
}

// The order of the questions matters: equal values are "same" whatever the test says, and a
// question mark stands for a change that no test has judged. toText() looks for the exact words
// "WORSE" and "better" to colour them.
QString Comparison::Statistic::verdict() const
{
    if (next == base)
        return QStringLiteral("same");
    if (!tested)
        return worse() ? QStringLiteral("worse?") : QStringLiteral("better?");
    if (!beyondNoise)
        return QStringLiteral("within noise");
    return worse() ? QStringLiteral("WORSE") : QStringLiteral("better");
}

// The order of the steps is fixed: addStatistic() looks up the distributions, so they come first,
// and addShares() derives its rows from counts that addStatistics() and addStages() have added.
Comparison::Comparison(const RunRecord &base, const RunRecord &next, double alpha)
    : m_base(base)
    , m_next(next)
    , m_alpha(alpha)
{
    // The test needs the frames of both runs; with one log missing, the frame statistics stay
    // untested. The CPU samples do not depend on it.
    if (base.hasLog() && next.hasLog()) {
        addDistribution(QStringLiteral("renderTime"), QStringLiteral("render time"), BatchSummary(base.renderTimes()), BatchSummary(next.renderTimes()));
        if (base.hasIntervals() && next.hasIntervals())
            addDistribution(QStringLiteral("interval"), QStringLiteral("frame interval"), BatchSummary(base.intervals()), BatchSummary(next.intervals()));
        for (int stage = 0; stage < RunRecord::stageCount; ++stage) {
            if (base.hasStage(stage) && next.hasStage(stage))
                addDistribution(RunRecord::stageName(stage), RunRecord::stageName(stage) + QStringLiteral(" stage"),
                                base.stageSummary(stage), next.stageSummary(stage));
        }
    }
    // Each CPU sample already spans many frames.
    const std::vector<double> baseCpu = base.cpuAfterWarmup();
    const std::vector<double> nextCpu = next.cpuAfterWarmup();
    addSamples(QStringLiteral("cpu"), QStringLiteral("CPU"), baseCpu, nextCpu);
    addStatistics();
    addStages();
    addMemory();
    addShares();
}

void Comparison::addDistribution(const QString &name, const QString &label, const BatchSummary &base, const BatchSummary &next)
{
    Distribution distribution;
    distribution.name = name;
    distribution.label = label;
    distribution.baseValues = int(base.count());
    distribution.newValues = int(next.count());
    // A slower run has fewer frames in the same time, and fewer batches.
    distribution.baseBatches = BatchSummary::batchesFor(base.count());
    // Each run is cut by its own count: 600 frames make 10 batches, while 30 make 6.
    distribution.newBatches = BatchSummary::batchesFor(next.count());
    distribution.test = RankTest::compute(base.batchMedians(), next.batchMedians());
    // The root mean square of the two runs' spreads: 0.03 and 0.04 give 0.05 / 1.41, about 0.035.
    // Where either spread is NaN the noise is NaN as well, and resolution() then has no answer.
    distribution.noise = std::hypot(relativeSpread(base.batchMedians()), relativeSpread(next.batchMedians())) / std::sqrt(2.0);
    // apply() turns a limit in milliseconds into a percentage of this.
    distribution.level = base.median();
    if (distribution.test.valid)
        m_distributions.append(distribution);
}

// Like addDistribution(), but the samples are ranked one by one and not in batches. No batch
// counts are set, and without them the other methods count values and speak of samples.
void Comparison::addSamples(const QString &name, const QString &label, const std::vector<double> &base,
                            const std::vector<double> &next)
{
    const SampleView baseView(base);
    const SampleView nextView(next);
    Distribution distribution;
    distribution.name = name;
    distribution.label = label;
    distribution.baseValues = int(baseView.count());
    distribution.newValues = int(nextView.count());
    const std::vector<double> baseValues = baseView.values();
    const std::vector<double> newValues = nextView.values();
    distribution.test = RankTest::compute(baseValues, newValues);
    distribution.noise = std::hypot(relativeSpread(baseValues), relativeSpread(newValues)) / std::sqrt(2.0);
    distribution.level = baseView.median();
    if (distribution.test.valid)
        m_distributions.append(distribution);
}

void Comparison::addStatistics()
{
    const QJsonObject &a = m_base.report();
    const QJsonObject &b = m_next.report();
    // The render time first: what most comparisons are about.
    QStringList keys = a.keys();
    keys.removeAll(Key::renderTimeMs);
    // Harmless where the base report has no render time: the lookup below gives an undefined
    // value, which is neither a number nor an object, and the loop moves on.
    keys.prepend(Key::renderTimeMs);
    static const QStringList order{QStringLiteral("min"), QStringLiteral("median"), QStringLiteral("mean"),
                                   QStringLiteral("p95"), QStringLiteral("p99"), QStringLiteral("max")};
    for (const QString &key : qAsConst(keys)) {
        // The keys are the base's. One that the new report lacks, or holds as another type, passes
        // neither test below and gets no row.
        const QJsonValue x = a.value(key);
        const QJsonValue y = b.value(key);
        const QString family = familyOf(key);
        if (x.isDouble() && y.isDouble() && !isSetting(key)) {
            addStatistic(key, labelOf(key), unitOf(key), family, x.toDouble(), y.toDouble(), !isRate(key));
            continue;
        }
        if (!x.isObject() || !y.isObject())
            continue;
        const QJsonObject xs = x.toObject();
        const QJsonObject ys = y.toObject();
        // Summaries of a sample only, not the overlay's geometry or the context's version.
        if (family.isEmpty() && !xs.contains(Summary::count) && !xs.contains(Cpu::samples))
            continue;
        // Of their own shape, taken below.
        if (key == Key::cpuSamples || key == Key::stagesMs || key == Key::lateFrames || key == Key::residentSet)
            continue;
        QStringList members = xs.keys();
        // Members not named in `order` compare as its size and so go last, where the stable sort
        // leaves them as they came. "max", "mean", "median", "min" and "p95" become min, median,
        // mean, p95 and max.
        std::stable_sort(members.begin(), members.end(), [](const QString &l, const QString &r) {
            const int li = order.indexOf(l);
            const int ri = order.indexOf(r);
            return (li < 0 ? order.size() : li) < (ri < 0 ? order.size() : ri);
        });
        for (const QString &member : qAsConst(members)) {
            // Sizes of the sample and of the machine, not results.
            if (member == Summary::count || member == Cpu::samples || member == Cpu::processors)
                continue;
            const QJsonValue xm = xs.value(member);
            const QJsonValue ym = ys.value(member);
            if (!xm.isDouble() || !ym.isDouble())
                continue;
            // The name joins key and member with a dot, as in "renderTimeMs.p99". apply() and
            // addShares() rely on the dot to tell a summary's member from a plain number. A rate
            // in either part makes a higher value the better one.
            addStatistic(key + QLatin1Char('.') + member, labelOf(key) + QLatin1Char(' ') + member, unitOf(key), family,
                         xm.toDouble(), ym.toDouble(), !isRate(member) && !isRate(key));
        }
    }
}

void Comparison::addStages()
{
    const QJsonObject a = m_base.report().value(Key::stagesMs).toObject();
    const QJsonObject b = m_next.report().value(Key::stagesMs).toObject();
    for (const QLatin1String stage : reportStages) {
        // A report without stages, or without this one, gives an empty object here, so its members
        // are undefined and no row is made.
        const QJsonObject x = a.value(stage).toObject();
        const QJsonObject y = b.value(stage).toObject();
        for (const QLatin1String member : stageStatistics) {
            const QJsonValue xm = x.value(member);
            const QJsonValue ym = y.value(member);
            // The name has three parts: key, stage and statistic. apply() puts the same three
            // together to find the row of a threshold such as "sync.p95".
            if (xm.isDouble() && ym.isDouble())
                addStatistic(QStringLiteral("%1.%2.%3").arg(Key::stagesMs, stage, member), QStringLiteral("%1 stage %2").arg(stage, member),
                             QStringLiteral("ms"), stageFamily(stage), xm.toDouble(), ym.toDouble(), true);
        }
    }
    // Frames over the budget whose work exceeded it; counts compare as framesOverBudget does.
    const QJsonValue x = m_base.report().value(Key::lateFrames).toObject().value(LateFrames::count);
    const QJsonValue y = m_next.report().value(Key::lateFrames).toObject().value(LateFrames::count);
    if (x.isDouble() && y.isDouble())
        addStatistic(QStringLiteral("%1.%2").arg(Key::lateFrames, LateFrames::count), QStringLiteral("late frames"), QString(),
                     QStringLiteral("interval"), x.toDouble(), y.toDouble(), true);
}

// These rows have no family, so they are never tested: a limit on them is judged by the change
// alone, and their verdicts carry a question mark. Their unit, "B", is what lets a limit in bytes
// apply.
void Comparison::addMemory()
{
    const QJsonObject a = m_base.report().value(Key::residentSet).toObject();
    const QJsonObject b = m_next.report().value(Key::residentSet).toObject();
    const std::pair<QLatin1String, const char *> members[] = {{Memory::peak, "resident set peak"},
                                                              {Memory::growthPerMinute, "resident set growth a minute"}};
    for (const auto &member : members) {
        const QJsonValue x = a.value(member.first);
        const QJsonValue y = b.value(member.first);
        if (x.isDouble() && y.isDouble())
            addStatistic(QStringLiteral("%1.%2").arg(Key::residentSet, member.first), QLatin1String(member.second),
                         QStringLiteral("B"), QString(), x.toDouble(), y.toDouble(), true);
    }
}

void Comparison::addShares()
{
    // Counts of frames compare only between runs of as many frames: a slower run has fewer
    // frames in the same time, and fewer over the budget. Their share of the intervals does.
    const auto intervals = [](const RunRecord &run) {
        for (const QString &key : run.report().keys()) {
            if (key.contains(QLatin1String("interval"), Qt::CaseInsensitive) && run.report().value(key).isObject())
                return run.report().value(key).toObject().value(Summary::count).toDouble();
        }
        return 0.0;
    };
    // The number of intervals in each run, taken from the first summary whose key speaks of
    // intervals. Without it in both runs there is nothing to divide by, and no shares are made.
    const double base = intervals(m_base);
    const double next = intervals(m_next);
    if (!(base > 0) || !(next > 0))
        return;
    // A copy, because addStatistic() appends to m_statistics inside the loop and could move the
    // elements being walked.
    const QVector<Statistic> counts = m_statistics;
    const QString lateCount = QStringLiteral("%1.%2").arg(Key::lateFrames, LateFrames::count);
    for (const Statistic &count : counts) {
        const bool late = count.name == lateCount;
        // Leaves the plain counts of the interval family. A dot marks a member of a summary,
        // except in the late frames' count, and a row that is better when higher is a rate and no
        // count.
        if (count.family != QLatin1String("interval") || (count.name.contains(QLatin1Char('.')) && !late) || !count.higherIsWorse)
            continue;
        // 30 frames over the budget are 5 % of 600 intervals but 7.5 % of 400, so equal counts can
        // still be a worse share.
        addStatistic((late ? QString(Key::lateFrames) : count.name) + QStringLiteral("Share"), count.label + QStringLiteral(" share"),
                     QStringLiteral("%"), count.family, 100 * count.base / base, 100 * count.next / next, true);
    }
}

void Comparison::addStatistic(const QString &name, const QString &label, const QString &unit, const QString &family,
                              double base, double next, bool higherIsWorse)
{
    Statistic statistic;
    statistic.name = name;
    statistic.label = label;
    statistic.unit = unit;
    statistic.family = family;
    statistic.base = base;
    statistic.next = next;
    statistic.higherIsWorse = higherIsWorse;
    // With no distribution of the family's name, `tested` and `beyondNoise` keep their defaults.
    // The distributions must be complete before the first call, since a row is not looked at
    // again.
    for (const Distribution &distribution : qAsConst(m_distributions)) {
        if (distribution.name != family || !distribution.test.valid)
            continue;
        statistic.tested = true;
        // Larger times are worse in every family; a rate falls when its intervals grow.
        const bool framesWorse = distribution.test.z > 0;
        // The test judges the batches' medians, not this very statistic, so it vouches for a
        // change only in its own direction. If the frames got slower as a whole while the p99
        // fell, the fall counts as within the noise.
        statistic.beyondNoise = distribution.test.p < m_alpha && next != base && framesWorse == statistic.worse();
    }
    m_statistics.append(statistic);
}

bool Comparison::parseThresholds(const QString &text, QVector<Threshold> *thresholds, QString *error)
{
    // A statistic, ">", a limit and an optional unit, with spaces allowed between them. The limit
    // has no sign, and digits must follow its point: "0.5" and ".5" match, "5." does not.
    static const QRegularExpression pattern(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9_.]*)\\s*>\\s*([0-9]*\\.?[0-9]+)\\s*(%|ms|B|kB|MB|GB)?\\s*$"));
    thresholds->clear();
    // An empty part is kept and fails to match, so "p99>5%," with its trailing comma is an error
    // and not a shorter list.
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = pattern.match(part);
        if (!match.hasMatch()) {
            *error = QStringLiteral("invalid threshold \"%1\" in --fail-on (expected STATISTIC>LIMIT with LIMIT in % or in "
                                    "the statistic's unit, as in \"p99>5%,median>0.5ms\")")
                             .arg(part.trimmed());
            return false;
        }
        Threshold threshold;
        threshold.text = part.trimmed();
        threshold.statistic = match.captured(1);
        threshold.limit = match.captured(2).toDouble();
        const QString unit = match.captured(3);
        threshold.relative = unit == QLatin1String("%");
        // Every byte unit ends in B, and the limit is brought to bytes at once: "50MB" is kept as
        // 50000000. The original wording stays in `text` for the messages.
        threshold.bytes = unit.endsWith(QLatin1Char('B'));
        if (threshold.bytes)
            threshold.limit *= unit == QLatin1String("GB") ? 1e9 : unit == QLatin1String("MB") ? 1e6 : unit == QLatin1String("kB") ? 1e3 : 1;
        // A stage's statistics are those it has rows of.
        const int dot = threshold.statistic.lastIndexOf(QLatin1Char('.'));
        const QString stage = knownStage(threshold.statistic.left(dot));
        // Without a dot, left(-1) gave the whole text, so a bare "render" was found as a stage
        // above. Asking for the dot keeps it from being taken for a stage's statistic.
        if (dot > 0 && !stage.isEmpty()) {
            const QString member = threshold.statistic.mid(dot + 1);
            // Told here, before any report is read, so "sync.max" does not end as a statistic that
            // the reports lack.
            if (!std::any_of(std::begin(stageStatistics), std::end(stageStatistics),
                             [&member](QLatin1String name) { return member.compare(name, Qt::CaseInsensitive) == 0; })) {
                *error = QStringLiteral("invalid threshold \"%1\" in --fail-on: a stage has no statistic \"%2\" (expected %3.%4)")
                                 .arg(threshold.text, member, stage, joined(stageStatistics, QStringLiteral("|")));
                return false;
            }
        }
        thresholds->append(threshold);
    }
    return true;
}

// Finds each threshold's row and judges it, in place. Once it returns true, every index is a valid
// position in m_statistics. On false the error is set and the thresholds from the failed one
// onwards are not judged, so the list must not be printed.
bool Comparison::apply(QVector<Threshold> *thresholds, QString *error) const
{
    for (Threshold &threshold : *thresholds) {
        // "p99" is the render time's; "interval.p99" and "renderTime.max" name a family;
        // the report's own names work too.
        // "sync.p95" is the sync stage's and nothing else's, "render.median" the render stage's.
        const QString wanted = threshold.statistic;
        const int dot = wanted.lastIndexOf(QLatin1Char('.'));
        const QString group = dot < 0 ? QString() : wanted.left(dot);
        const QString member = wanted.mid(dot + 1);
        const QString stage = knownStage(group);
        // Passes every row, with its name split at the last dot, to the given test and returns the
        // first that matches. The order of the rows therefore decides: "renderTime.p99" meets the
        // render time's own row before the GPU stage's, which has the same family.
        const auto find = [&](auto matches) {
            for (int i = 0; i < m_statistics.size(); ++i) {
                const Statistic &s = m_statistics.at(i);
                const int sdot = s.name.lastIndexOf(QLatin1Char('.'));
                if (matches(s, sdot < 0 ? QString() : s.name.left(sdot), s.name.mid(sdot + 1), sdot))
                    return i;
            }
            return -1;
        };
        // First the full name, in any case. For a stage the short form is completed here, and the
        // looser searches below are skipped, so a missing stage is an error and not a match
        // elsewhere.
        threshold.index = find([&](const Statistic &s, const QString &, const QString &, int) {
            return s.name.compare(wanted, Qt::CaseInsensitive) == 0
                    || (!stage.isEmpty() && s.name.compare(QStringLiteral("%1.%2.%3").arg(Key::stagesMs, stage, member), Qt::CaseInsensitive) == 0);
        });
        if (threshold.index < 0 && stage.isEmpty()) {
            threshold.index = find([&](const Statistic &s, const QString &sgroup, const QString &smember, int sdot) {
                if (smember.compare(member, Qt::CaseInsensitive) != 0)
                    return false;
                // A bare name means a top-level number or a member of the render time: "p99" does
                // not reach the interval's p99.
                if (group.isEmpty())
                    return sdot < 0 || sgroup == Key::renderTimeMs;
                return sdot >= 0 && s.family.compare(group, Qt::CaseInsensitive) == 0;
            });
        }
        // Last, the group as the beginning of a key, which serves rows without a family:
        // "resident.peakBytes" finds "residentSet.peakBytes".
        if (threshold.index < 0 && stage.isEmpty() && !group.isEmpty()) {
            threshold.index = find([&](const Statistic &, const QString &sgroup, const QString &smember, int sdot) {
                return sdot >= 0 && smember.compare(member, Qt::CaseInsensitive) == 0 && sgroup.startsWith(group, Qt::CaseInsensitive);
            });
        }
        if (threshold.index < 0) {
            QStringList known;
            QStringList stages;
            for (const Statistic &s : m_statistics) {
                known.append(s.name);
                // The second of the name's three parts, so "sync" from "stagesMs.sync.p95".
                const QString sstage = s.name.section(QLatin1Char('.'), 1, 1);
                if (s.name.startsWith(Key::stagesMs + QLatin1Char('.')) && !stages.contains(sstage))
                    stages.append(sstage);
            }
            if (!stage.isEmpty())
                *error = QStringLiteral("--fail-on: no stage \"%1\" in both reports (stages in both: %2)")
                                 .arg(stage, stages.isEmpty() ? QStringLiteral("none") : stages.join(QStringLiteral(", ")));
            else
                *error = QStringLiteral("--fail-on: no statistic \"%1\" in both reports (they share: %2; stages: %3)")
                                 .arg(wanted, known.join(QStringLiteral(", ")), joined(reportStages, QStringLiteral(", ")));
            return false;
        }
        const Statistic &s = m_statistics.at(threshold.index);
        // A limit in bytes against milliseconds or frames would compare numbers of different
        // kinds.
        if (threshold.bytes && s.unit != QLatin1String("B")) {
            *error = QStringLiteral("--fail-on: \"%1\" gives a limit in bytes, but %2 is not in bytes").arg(threshold.text, s.name);
            return false;
        }
        // The limit and the change are put on the same scale: percent for a relative limit,
        // otherwise the statistic's own unit. Below, a rate's sign is turned round, so that frames
        // a second falling from 60 to 54, -10 %, count as 10 worse.
        const double amount = threshold.relative ? s.relativeChange() : s.change();
        // A statistic that grew from 0 grew by more than any percentage.
        const double worsening = std::isnan(amount) ? std::numeric_limits<double>::infinity()
                                                    : (s.higherIsWorse ? amount : -amount);
        // The limit itself still passes, as only more than it counts. A tested change has to be
        // beyond the noise too; an untested one is judged by its size alone.
        threshold.breached = s.worse() && worsening > threshold.limit && (!s.tested || s.beyondNoise);
        threshold.undecided = false;
        threshold.valuesNeeded = 0;
        // Within the noise is a pass only where the test could have seen a change of the limit's size.
        const Distribution *distribution = distributionOf(s);
        // The remaining case is a change over the limit that the test did not confirm. It is
        // looked at only where the test's resolution says something about the statistic, so counts
        // of frames and shares do not come here.
        if (s.worse() && worsening > threshold.limit && s.tested && !s.beyondNoise && distribution && movesWithFamily(s)) {
            // resolution() is in percent, so an absolute limit is set against the base's median:
            // 0.5 ms at a level of 10 ms is 5 %. A level of 0 gives no finite limit, which the
            // next condition leaves out.
            const double limit = threshold.relative ? threshold.limit : 100 * threshold.limit / distribution->level;
            const double resolution = distribution->resolution(m_alpha);
            // With a resolution of 4.7 %, a limit of 3 % is undecided, since a change of that size
            // could have gone unseen, while a limit of 5 % passes. An unknown resolution, NaN,
            // compares false and passes as well.
            if (std::isfinite(limit) && (std::isinf(resolution) || resolution > limit)) {
                threshold.undecided = true;
                threshold.valuesNeeded = distribution->valuesNeeded(limit, m_alpha);
                threshold.valuesName = distribution->baseBatches > 0 ? QStringLiteral("frames") : QStringLiteral("samples");
            }
        }
    }
    return true;
}

// The one place where the answer to undecided limits counts; `breached` fails under either
// setting.
bool Comparison::fails(const QVector<Threshold> &thresholds, Undecided undecided)
{
    for (const Threshold &threshold : thresholds) {
        if (threshold.breached || (threshold.undecided && undecided == Undecided::Fail))
            return true;
    }
    return false;
}

// Points into m_distributions, so it holds as long as this object does. A row marked as tested has
// a match, as both use the same condition.
const Comparison::Distribution *Comparison::distributionOf(const Statistic &statistic) const
{
    for (const Distribution &distribution : m_distributions) {
        if (distribution.name == statistic.family && distribution.test.valid)
            return &distribution;
    }
    return nullptr;
}

QString Comparison::headline() const
{
    const auto found = std::find_if(m_statistics.cbegin(), m_statistics.cend(),
                                    [](const Statistic &s) { return s.name == Key::renderTimeMs + QLatin1Char('.') + Summary::median; });
    if (found == m_statistics.cend())
        return QStringLiteral("no median render time in both reports");
    const Statistic &s = *found;
    if (s.next == s.base)
        return QStringLiteral("new and base have the same median render time, %1").arg(formatValue(s.base, s.unit));
    // A ratio needs two positive values; otherwise the two medians are just stated.
    if (!(s.base > 0) || !(s.next > 0))
        return QStringLiteral("new's median render time is %1, base's %2").arg(formatValue(s.next, s.unit), formatValue(s.base, s.unit));
    const bool slower = s.next > s.base;
    // The larger value goes on top, so the factor is above 1 both ways: 10 to 12.5 ms is 1.25 ×
    // slower, 10 to 8 ms is 1.25 × faster.
    const double ratio = slower ? s.next / s.base : s.base / s.next;
    QString noise;
    if (!s.tested)
        noise = QStringLiteral("not judged against the noise (no per-frame logs)");
    else if (s.beyondNoise)
        noise = QStringLiteral("beyond the noise");
    else
        noise = QStringLiteral("within the noise");
    // A change the test was too coarse to see is no sign that nothing changed.
    const Distribution *distribution = distributionOf(s);
    const double resolution = distribution ? distribution->resolution(m_alpha) : notANumber;
    // "Within the noise" is kept for a test that was fine enough to show the change seen. With a
    // resolution of 4.7 %, a change of 3 % reads "too few frames to tell".
    if (s.tested && !s.beyondNoise && (std::isinf(resolution) || resolution > std::abs(s.relativeChange())))
        noise = std::isinf(resolution) ? QStringLiteral("too few frames to tell")
                                       : QStringLiteral("too few frames to tell (the test sees changes of about %1 % or more)")
                                                 .arg(QString::number(resolution, 'f', resolution < 10 ? 1 : 0));
    return QStringLiteral("new is %1 \u00d7 %2 in median render time (%3 against %4), %5")
            .arg(QString::number(ratio, 'f', 2), slower ? QStringLiteral("slower") : QStringLiteral("faster"),
                 formatValue(s.next, s.unit), formatValue(s.base, s.unit), noise);
}

// Conditions that may explain a change but do not stop the comparison, unlike another scene or
// method, which the command refuses.
QStringList Comparison::differences() const
{
    QStringList result;
    // Compares the texts as they will be shown: budgets of 16.67 and 16.7 ms both read "16.7 ms"
    // and are no difference. An empty text stands for a value the report does not give.
    const auto differ = [&result](const QString &what, const QString &base, const QString &next) {
        if (base != next)
            result.append(QStringLiteral("%1 %2 -> %3").arg(what, base.isEmpty() ? QStringLiteral("unknown") : base,
                                                         next.isEmpty() ? QStringLiteral("unknown") : next));
    };
    differ(QStringLiteral("render loop"), m_base.renderLoop(), m_next.renderLoop());
    // A forced redraw's rate is no program's own.
    const auto redraw = [](const RunRecord &run) {
        return run.continuous() ? QStringLiteral("continuous") : QStringLiteral("none");
    };
    differ(QStringLiteral("redraw"), redraw(m_base), redraw(m_next));
    const auto renderer = [](const RunRecord &run) {
        return run.report().value(Key::gl).toObject().value(Gl::renderer).toString();
    };
    differ(QStringLiteral("OpenGL renderer"), renderer(m_base), renderer(m_next));
    const auto budget = [](const RunRecord &run) {
        return std::isfinite(run.budgetMs()) ? QString::number(run.budgetMs(), 'f', 1) + QStringLiteral(" ms") : QString();
    };
    differ(QStringLiteral("frame budget"), budget(m_base), budget(m_next));
    const auto processors = [](const RunRecord &run) {
        const QJsonValue count = run.report().value(Key::cpuUsagePercent).toObject().value(Cpu::processors);
        return count.isDouble() ? QString::number(count.toInt()) : QString();
    };
    differ(QStringLiteral("processors"), processors(m_base), processors(m_next));
    return result;
}

QString Comparison::formatValue(double value, const QString &unit)
{
    if (!std::isfinite(value))
        return QStringLiteral("n/a");
    if (unit == QLatin1String("B")) {
        // Decimal units, as the limits are written.
        const double size = std::abs(value);
        // From the largest down, so the first that fits is used: 1500000 reads "1.5 MB" and 999
        // reads "999 B". The size is compared without its sign, and the sign is printed.
        const std::pair<double, const char *> scales[] = {{1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}};
        for (const auto &scale : scales) {
            if (size >= scale.first)
                return QString::number(value / scale.first, 'f', 1) + QLatin1Char(' ') + QLatin1String(scale.second);
        }
        return QString::number(qint64(value)) + QStringLiteral(" B");
    }
    QString text;
    // Whole numbers without a unit are counts and get no decimals. The bound keeps the cast to an
    // integer within range.
    if (unit.isEmpty() && value == std::round(value) && std::abs(value) < 1e9)
        text = QString::number(qint64(value));
    else
        text = QString::number(value, 'f', std::abs(value) >= 100 ? 1 : 2);
    // 8.333 ms reads "8.33 ms" and 123.46 ms reads "123.5 ms"; a percent sign follows without a
    // space.
    return unit.isEmpty() ? text : unit == QLatin1String("%") ? text + QLatin1Char('%') : text + QLatin1Char(' ') + unit;
}

QString Comparison::formatChange(const Statistic &statistic)
{
    const double change = statistic.change();
    // A difference of two percentages is given in points, so that it is not taken for the relative
    // change beside it: from 40 % to 46 % is "+6.00 pt" and "+15.0%". A negative number brings its
    // own sign.
    return (change > 0 ? QStringLiteral("+") : QString()) + formatValue(change, statistic.unit == QLatin1String("%") ? QStringLiteral("pt") : statistic.unit);
}

QString Comparison::formatRelative(const Statistic &statistic)
{
    const double relative = statistic.relativeChange();
    if (std::isnan(relative))
        return QStringLiteral("n/a");
    return (relative > 0 ? QStringLiteral("+") : QString()) + QString::number(relative, 'f', 1) + QLatin1Char('%');
}

QString Comparison::formatThreshold(const Threshold &threshold, const Statistic &statistic, Undecided undecided)
{
    // The line must begin with the threshold's own text, because toMarkdown() cuts off that many
    // characters and puts the text in code marks instead.
    QString text = QStringLiteral("%1 (%2): %3 %4").arg(threshold.text, statistic.label, formatChange(statistic), formatRelative(statistic));
    if (threshold.undecided) {
        text += QStringLiteral(", not enough %1 to tell a %2 change").arg(threshold.valuesName, formatLimit(threshold, statistic.unit));
        if (threshold.valuesNeeded > 0)
            text += QStringLiteral("; need about %1 %2 per run").arg(roundedCount(threshold.valuesNeeded), threshold.valuesName);
        return text + (undecided == Undecided::Fail ? QStringLiteral(": fails (--undecided pass lets it pass)")
                                                    : QStringLiteral(": passes, as --undecided pass asks"));
    }
    if (threshold.breached)
        return text + QStringLiteral(", over the limit: regression");
    if (statistic.worse() && statistic.tested && !statistic.beyondNoise)
        return text + QStringLiteral(", within the noise: passes");
    return text + QStringLiteral(", passes");
}

QStringList Comparison::describeRuns(bool markdown) const
{
    QStringList lines;
    const auto describe = [markdown](const QString &role, const RunRecord &run) {
        QString log = run.hasLog() ? QStringLiteral("log ") + run.logPath() : QStringLiteral("no log");
        // A note about the log, where there is one, takes the place of its path.
        if (!run.logNote().isEmpty())
            log = run.logNote();
        const QString quote = markdown ? QStringLiteral("`") : QString();
        // The quote stands on both sides of the name through the same placeholder, so an empty one
        // leaves no trace in plain text.
        return QStringLiteral("%1 %2%3%2: %4, %5, %6 loop, %7 frames after %8 of warm-up, %9")
                .arg(role, quote, run.name(), run.scene(), methodName(run.method()), run.renderLoop().isEmpty() ? QStringLiteral("unknown") : run.renderLoop())
                .arg(run.report().value(Key::renderTimeMs).toObject().value(Summary::count).toInt())
                .arg(run.warmupFrames())
                .arg(log);
    };
    lines.append(describe(QStringLiteral("base"), m_base));
    // The space after "new" lines it up with "base" in the text output; toMarkdown() removes it
    // with simplified().
    lines.append(describe(QStringLiteral("new "), m_next));
    return lines;
}

QStringList Comparison::describeNoise() const
{
    QStringList lines;
    bool frames = false;
    for (const Distribution &d : m_distributions) {
        if (!d.test.valid)
            continue;
        // Stays false when the CPU samples are all that was tested, which brings in the sentence
        // about missing frame logs below.
        frames = frames || d.name != QLatin1String("cpu");
        const QString tested = d.baseBatches > 0
                ? QStringLiteral("%1 vs %2 frames in %3 vs %4 batches").arg(d.baseValues).arg(d.newValues).arg(d.baseBatches).arg(d.newBatches)
                : QStringLiteral("%1 vs %2 samples").arg(d.baseValues).arg(d.newValues);
        const double resolution = d.resolution(m_alpha);
        QString sees;
        if (std::isinf(resolution))
            sees = QStringLiteral("; too few to tell any change at p < %1").arg(m_alpha);
        else if (resolution < 0.05)
            sees = QStringLiteral("; tells any change");
        else if (std::isfinite(resolution))
            sees = QStringLiteral("; tells changes of about %1 % or more").arg(QString::number(resolution, 'f', resolution < 10 ? 1 : 0));
        lines.append(QStringLiteral("%1: p = %2, new larger in %3% of pairs (%4)%5")
                             .arg(d.label, formatP(d.test.p), QString::number(d.test.superiority * 100, 'f', 0), tested, sees));
    }
    if (!frames)
        lines.prepend(QStringLiteral("no per-frame logs for both runs: frame statistics are compared as summary values only, "
                                     "their changes not judged against the noise (marked ?)"));
    // Put in front last, so it comes before the sentence on missing logs. toText() knows the
    // heading by its first word, "noise", and indents the other lines.
    lines.prepend(QStringLiteral("noise: Mann-Whitney U test after the warm-up, of the medians of consecutive batches of frames "
                                 "(which holds the slow drift of a loaded machine) and of the CPU samples; beyond the noise at p < %1")
                          .arg(m_alpha));
    return lines;
}

QString Comparison::toText(const QVector<Threshold> &thresholds, Undecided undecided, bool colour) const
{
    QStringList lines{headline()};
    for (const QString &difference : differences())
        lines.append(QStringLiteral("differs: ") + difference);
    lines.append(describeRuns(false));
    for (const QString &line : describeNoise())
        lines.append(line.startsWith(QLatin1String("noise")) ? line : QStringLiteral("  ") + line);
    lines.append(QString());
    // The length of the heading "statistic"; longer labels widen the column.
    int width = 9;
    for (const Statistic &s : m_statistics)
        width = std::max(width, int(s.label.size()));
    // The last cell is added without padding, since it may hold colour codes, which would count as
    // characters and upset the columns.
    const auto row = [width](const QStringList &cells) {
        QString line = cells.at(0).leftJustified(width + 2);
        const int widths[] = {12, 12, 12, 9};
        for (int i = 1; i < cells.size() - 1; ++i)
            line += cells.at(i).rightJustified(widths[i - 1]) + QLatin1Char(' ');
        return line + QLatin1Char(' ') + cells.last();
    };
    lines.append(row({QStringLiteral("statistic"), QStringLiteral("base"), QStringLiteral("new"), QStringLiteral("change"), QStringLiteral("relative"), QStringLiteral("verdict")}));
    const auto painted = [colour](const QString &text, const char *code) {
        return colour ? QLatin1String(code) + text + QLatin1String(plain) : text;
    };
    for (const Statistic &s : m_statistics) {
        // The changes without a test, "worse?" and "better?", keep the plain colour.
        QString verdict = s.verdict();
        if (verdict == QLatin1String("WORSE"))
            verdict = painted(verdict, red);
        else if (verdict == QLatin1String("better"))
            verdict = painted(verdict, green);
        lines.append(row({s.label, formatValue(s.base, s.unit), formatValue(s.next, s.unit), formatChange(s), formatRelative(s), verdict}));
    }
    if (!thresholds.isEmpty()) {
        lines.append(QString());
        for (const Threshold &t : thresholds) {
            // Reads the row through the index that apply() stored.
            const QString line = QStringLiteral("fail-on ") + formatThreshold(t, m_statistics.at(t.index), undecided);
            lines.append(t.breached || (t.undecided && undecided == Undecided::Fail) ? painted(line, red) : line);
        }
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString Comparison::toMarkdown(const QVector<Threshold> &thresholds, Undecided undecided) const
{
    QStringList lines{QStringLiteral("**") + headline() + QStringLiteral("**"), QString()};
    for (const QString &difference : differences())
        lines.append(QStringLiteral("- **differs:** ") + difference);
    for (const QString &line : describeRuns(true))
        lines.append(QStringLiteral("- ") + line.simplified());
    for (const QString &line : describeNoise())
        lines.append(QStringLiteral("- ") + line);
    lines.append(QString());
    lines.append(QStringLiteral("| Statistic | Base | New | Change | Relative | Verdict |"));
    lines.append(QStringLiteral("|---|---:|---:|---:|---:|---|"));
    for (const Statistic &s : m_statistics) {
        // Bold marks the rows that the text output shows as WORSE; the other verdicts are printed
        // as they are.
        const QString verdict = s.beyondNoise && s.worse() ? QStringLiteral("**worse**") : s.verdict();
        lines.append(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                             .arg(s.label, formatValue(s.base, s.unit), formatValue(s.next, s.unit), formatChange(s), formatRelative(s), verdict));
    }
    if (!thresholds.isEmpty()) {
        lines.append(QString());
        for (const Threshold &t : thresholds)
            lines.append(QStringLiteral("- fail-on `%1`").arg(t.text) + formatThreshold(t, m_statistics.at(t.index), undecided).mid(t.text.size()));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Gives the same findings as the text, as numbers without rounding. Where a number may not exist
// the key is kept with null, so a reader need not expect it to be missing.
QJsonObject Comparison::toJson(const QVector<Threshold> &thresholds, Undecided undecided) const
{
    const auto run = [](const RunRecord &record) {
        QJsonObject object;
        object.insert(QStringLiteral("report"), record.name());
        object.insert(QStringLiteral("log"), record.hasLog() ? QJsonValue(record.logPath()) : QJsonValue());
        object.insert(QStringLiteral("scene"), record.scene());
        object.insert(QStringLiteral("method"), record.method());
        object.insert(QStringLiteral("renderLoop"), record.renderLoop());
        // A report without the count gives an undefined value, which QJsonObject does not store,
        // so the key is then left out.
        object.insert(QStringLiteral("frames"), record.report().value(Key::renderTimeMs).toObject().value(Summary::count));
        return object;
    };
    QJsonObject result;
    result.insert(QStringLiteral("base"), run(m_base));
    result.insert(QStringLiteral("new"), run(m_next));
    result.insert(QStringLiteral("alpha"), m_alpha);
    result.insert(QStringLiteral("headline"), headline());
    result.insert(QStringLiteral("differences"), QJsonArray::fromStringList(differences()));
    QJsonObject tests;
    for (const Distribution &d : m_distributions) {
        QJsonObject test;
        test.insert(QStringLiteral("baseValues"), d.baseValues);
        test.insert(QStringLiteral("newValues"), d.newValues);
        test.insert(QStringLiteral("baseBatches"), d.baseBatches);
        test.insert(QStringLiteral("newBatches"), d.newBatches);
        test.insert(QStringLiteral("u"), d.test.u);
        test.insert(QStringLiteral("superiority"), d.test.superiority);
        test.insert(QStringLiteral("z"), d.test.z);
        test.insert(QStringLiteral("p"), d.test.p);
        test.insert(QStringLiteral("noise"), number(d.noise));
        // Null both when no change could be told and when the noise is unknown.
        test.insert(QStringLiteral("resolutionPercent"), number(d.resolution(m_alpha)));
        tests.insert(d.name, test);
    }
    result.insert(QStringLiteral("tests"), tests);
    QJsonArray statistics;
    for (const Statistic &s : m_statistics) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), s.name);
        object.insert(QStringLiteral("label"), s.label);
        object.insert(QStringLiteral("unit"), s.unit);
        object.insert(QStringLiteral("base"), s.base);
        object.insert(QStringLiteral("new"), s.next);
        object.insert(QStringLiteral("change"), s.change());
        // Null when the statistic changed from 0; "change" still holds the difference.
        object.insert(QStringLiteral("relativeChange"), number(s.relativeChange()));
        object.insert(QStringLiteral("worse"), s.worse());
        object.insert(QStringLiteral("tested"), s.tested);
        object.insert(QStringLiteral("beyondNoise"), s.beyondNoise);
        object.insert(QStringLiteral("verdict"), s.verdict());
        statistics.append(object);
    }
    result.insert(QStringLiteral("statistics"), statistics);
    QJsonArray failOn;
    for (const Threshold &t : thresholds) {
        QJsonObject object;
        object.insert(QStringLiteral("threshold"), t.text);
        object.insert(QStringLiteral("statistic"), m_statistics.at(t.index).name);
        object.insert(QStringLiteral("breached"), t.breached);
        object.insert(QStringLiteral("undecided"), t.undecided);
        // Null unless the threshold is undecided and there is an estimate, since 0 here means
        // none.
        object.insert(QStringLiteral("valuesNeeded"), t.undecided && t.valuesNeeded > 0 ? QJsonValue(t.valuesNeeded) : QJsonValue());
        failOn.append(object);
    }
    result.insert(QStringLiteral("failOn"), failOn);
    // The setting used for undecided limits, "fail" or "pass", while "undecided" within an entry
    // of "failOn" is whether that threshold was.
    result.insert(QStringLiteral("undecided"), undecided == Undecided::Fail ? QStringLiteral("fail") : QStringLiteral("pass"));
    result.insert(QStringLiteral("regression"), fails(thresholds, undecided));
    return result;
}
