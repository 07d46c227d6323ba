/*
 * Compares two recorded runs of the same kind and tells which changes stand out of the noise. The
 * constructor does all the measuring work: it first tests the raw samples of both runs, then pairs
 * the numbers their JSON reports share, and lastly derives percentage shares from some of those.
 * Each statistic takes its noise verdict from the distribution whose name equals its family, so
 * the distributions have to exist before the statistics. Limits are parsed without a comparison,
 * then apply() ties each to a statistic and judges it. The text, Markdown and JSON writers index
 * the statistics through those limits, so they need limits that apply() has accepted.
 */
#include "comparison.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <cmath>
#include <limits>

namespace {

// Stands for a relative change that has no value because the base is 0. Code that reads
// relativeChange() has to test for it with std::isnan, since comparisons with NaN are false.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// Frames are tested as the medians of this many consecutive batches per run, each of at least
// the minimum size.
constexpr int batchCount = 10;
constexpr int minimumBatchSize = 5;

// Top-level numbers that describe how the run was made, not how it performed.
bool isSetting(const QString &key)
{
    static const QSet<QString> settings{QStringLiteral("frames"), QStringLiteral("warmupFrames"), QStringLiteral("failedFrames")};
    return settings.contains(key) || key.endsWith(QLatin1String("Ms")) || key.endsWith(QLatin1String("Hz"));
}

// Rates are the values where a fall is the worsening, so this decides higherIsWorse in
// addStatistics(). It also puts them in the interval family, because a rate is judged by the frame
// intervals behind it.
bool isRate(const QString &key)
{
    return key.contains(QLatin1String("fps"), Qt::CaseInsensitive) || key.contains(QLatin1String("PerSecond"), Qt::CaseInsensitive);
}

// The distribution whose frames decide on a key's noise.
QString familyOf(const QString &key)
{
    if (key == QLatin1String("renderTimeMs"))
        return QStringLiteral("renderTime");
    if (key == QLatin1String("cpuUsagePercent"))
        return QStringLiteral("cpu");
    if (key.contains(QLatin1String("interval"), Qt::CaseInsensitive) || isRate(key)
            || key.contains(QLatin1String("budget"), Qt::CaseInsensitive) || key.contains(QLatin1String("long"), Qt::CaseInsensitive))
        return QStringLiteral("interval");
    return QString();
}

// "renderTimeMs" -> "render time", "overBudgetFrames" -> "over budget frames".
QString labelOf(const QString &key)
{
    if (key == QLatin1String("renderTimeMs"))
        return QStringLiteral("render time");
    if (key == QLatin1String("cpuUsagePercent"))
        return QStringLiteral("CPU");
    QString name = key;
    for (const char *unit : {"Ms", "Percent"}) {
        if (name.endsWith(QLatin1String(unit)))
            name.chop(int(qstrlen(unit)));
    }
    QString label;
    for (const QChar c : name) {
        // The check for an empty label keeps a key that starts with a capital from getting a
        // leading space.
        if (c.isUpper() && !label.isEmpty())
            label += QLatin1Char(' ');
        label += c.toLower();
    }
    return label.replace(QStringLiteral("fps"), QStringLiteral("fps"));
}

// Members of a summary take the unit of the key that holds them, so "renderTimeMs.p99" is in ms.
// An empty unit also matters to formatValue(), which prints whole numbers without decimals only
// then.
QString unitOf(const QString &key)
{
    if (key.endsWith(QLatin1String("Ms")))
        return QStringLiteral("ms");
    if (key.endsWith(QLatin1String("Percent")))
        return QStringLiteral("%");
    return QString();
}

// Three decimals would show 0.0004 as 0.000, so smaller values switch to an exponent: 0.0123 gives
// "0.012" and 0.0004 gives "4.0e-04".
QString formatP(double p)
{
    if (p >= 0.001)
        return QString::number(p, 'f', 3);
    return QString::number(p, 'e', 1);
}

// JSON has no NaN or infinity, so those are written as an explicit null.
QJsonValue number(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

} // namespace

// Dividing by the absolute base keeps the sign of the change: from -10 to -5 is +50%, not -50%.
// With a base of 0 there is no ratio, so 0 to 0 counts as no change and 0 to 3 gives NaN.
double Comparison::Statistic::relativeChange() const
{
    if (base == 0)
        return next == 0 ? 0 : notANumber;
    return (next - base) / std::abs(base) * 100;
}

// The order of the checks matters. Equal values are "same" whether tested or not, and the question
// mark for untested values has to come before the noise check, because beyondNoise is false for
// them too and they would read as "within noise".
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

// Keeps references to both records, not copies, so they must outlive the comparison. The three
// stages run in a fixed order: addStatistic() looks up the distributions, and addShares() reads
// the statistics that addStatistics() has appended.
Comparison::Comparison(const RunRecord &base, const RunRecord &next, double alpha)
    : m_base(base)
    , m_next(next)
    , m_alpha(alpha)
{
    // Both runs need a log, since a test needs frames from each side. If either lacks one, the
    // render time and interval statistics are still listed, but as untested.
    if (base.hasLog() && next.hasLog()) {
        addDistribution(QStringLiteral("renderTime"), QStringLiteral("render time"), base.renderTimes(), next.renderTimes(), true);
        if (base.hasIntervals() && next.hasIntervals())
            addDistribution(QStringLiteral("interval"), QStringLiteral("frame interval"), base.intervals(), next.intervals(), true);
    }
    // Each CPU sample already spans many frames.
    addDistribution(QStringLiteral("cpu"), QStringLiteral("CPU"), base.cpuAfterWarmup(), next.cpuAfterWarmup(), false);
    // From here on m_distributions has to be complete: each statistic is judged once, when it is
    // appended, and is not looked at again.
    addStatistics();
    addShares();
}

// Runs the rank test on two samples and keeps the result under the family name that statistics
// refer to. Frames are reduced to batch medians first, as neighbouring frames are not independent
// of each other; CPU samples go in as they are and leave both batch counts at 0, which
// describeNoise() uses to tell the two cases apart.
void Comparison::addDistribution(const QString &name, const QString &label, const std::vector<double> &base,
                                 const std::vector<double> &next, bool batched)
{
    Distribution distribution;
    distribution.name = name;
    distribution.label = label;
    distribution.baseValues = int(base.size());
    distribution.newValues = int(next.size());
    // The integer division drops an incomplete batch: 37 frames give 7 batches, 600 would give 120
    // and are capped at 10, and 4 frames give none.
    if (batched) {
        // A slower run has fewer frames in the same time, and fewer batches.
        distribution.baseBatches = std::min<int>(batchCount, int(base.size()) / minimumBatchSize);
        distribution.newBatches = std::min<int>(batchCount, int(next.size()) / minimumBatchSize);
        distribution.test = RankTest::compute(RankTest::batchMedians(base, distribution.baseBatches),
                                              RankTest::batchMedians(next, distribution.newBatches));
    } else {
        distribution.test = RankTest::compute(base, next);
    }
    // A test without a usable result is dropped, so its family's statistics stay untested instead
    // of passing for "within noise".
    if (distribution.test.valid)
        m_distributions.append(distribution);
}

// Walks the keys of the base report and keeps what the new report holds with the same type, so a
// key found in only one of them is left out without a message. Plain numbers become one statistic
// each, and summary objects become one per numeric member, named "key.member".
void Comparison::addStatistics()
{
    const QJsonObject &a = m_base.report();
    const QJsonObject &b = m_next.report();
    // The render time first: what most comparisons are about.
    QStringList keys = a.keys();
    keys.removeAll(QStringLiteral("renderTimeMs"));
    // The key is put in front even if the base report lacks it. Looking it up then yields an
    // undefined value, which is neither a number nor an object, and the loop skips it.
    keys.prepend(QStringLiteral("renderTimeMs"));
    static const QStringList order{QStringLiteral("min"), QStringLiteral("median"), QStringLiteral("mean"),
                                   QStringLiteral("p95"), QStringLiteral("p99"), QStringLiteral("max")};
    // The order of this loop is also the order of the output rows, and it decides which statistic
    // apply() finds first when a name fits several.
    for (const QString &key : qAsConst(keys)) {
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
        if (family.isEmpty() && !xs.contains(QStringLiteral("count")) && !xs.contains(QStringLiteral("samples")))
            continue;
        if (key == QLatin1String("cpuSamples"))
            continue;
        QStringList members = xs.keys();
        // Members outside the list all rank as order.size(), after "max". As the sort is stable,
        // they keep the sorted order in which QJsonObject returns its keys.
        std::stable_sort(members.begin(), members.end(), [](const QString &l, const QString &r) {
            const int li = order.indexOf(l);
            const int ri = order.indexOf(r);
            return (li < 0 ? order.size() : li) < (ri < 0 ? order.size() : ri);
        });
        for (const QString &member : qAsConst(members)) {
            // Sizes of the sample and of the machine, not results.
            if (member == QLatin1String("count") || member == QLatin1String("samples") || member == QLatin1String("processors"))
                continue;
            const QJsonValue xm = xs.value(member);
            const QJsonValue ym = ys.value(member);
            if (!xm.isDouble() || !ym.isDouble())
                continue;
            // The unit and family come from the enclosing key, while either the key or the member
            // can mark the value as a rate. A "min" inside a summary of rates is therefore also
            // worse when it falls.
            addStatistic(key + QLatin1Char('.') + member, labelOf(key) + QLatin1Char(' ') + member, unitOf(key), family,
                         xm.toDouble(), ym.toDouble(), !isRate(member) && !isRate(key));
        }
    }
}

// Turns top-level counts of the interval family into percentages of the run's intervals. For
// example, 30 frames over the budget out of 600 intervals and 30 out of 300 look equal as counts,
// but their shares are 5% and 10%.
void Comparison::addShares()
{
    // Counts of frames compare only between runs of as many frames: a slower run has fewer
    // frames in the same time, and fewer over the budget. Their share of the intervals does.
    const auto intervals = [](const RunRecord &run) {
        for (const QString &key : run.report().keys()) {
            if (key.contains(QLatin1String("interval"), Qt::CaseInsensitive) && run.report().value(key).isObject())
                return run.report().value(key).toObject().value(QStringLiteral("count")).toDouble();
        }
        return 0.0;
    };
    const double base = intervals(m_base);
    const double next = intervals(m_next);
    // Without intervals on both sides the shares would divide by zero, so none are added.
    if (!(base > 0) || !(next > 0))
        return;
    // addStatistic() appends to m_statistics inside the loop, which could move the elements being
    // iterated over. The copy also keeps the new shares from being visited and given shares of
    // their own.
    const QVector<Statistic> counts = m_statistics;
    for (const Statistic &count : counts) {
        // Names with a dot are members of a summary, such as percentiles, and rates have
        // higherIsWorse unset; a share of either would mean nothing.
        if (count.family != QLatin1String("interval") || count.name.contains(QLatin1Char('.')) || !count.higherIsWorse)
            continue;
        addStatistic(count.name + QStringLiteral("Share"), count.label + QStringLiteral(" share"), QStringLiteral("%"),
                     count.family, 100 * count.base / base, 100 * count.next / next, true);
    }
}

// Appends one statistic and settles its noise verdict at once from the distribution of its family.
// With no such distribution, tested and beyondNoise keep their default of false.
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
    for (const Distribution &distribution : qAsConst(m_distributions)) {
        if (distribution.name != family || !distribution.test.valid)
            continue;
        statistic.tested = true;
        // Larger times are worse in every family; a rate falls when its intervals grow.
        const bool framesWorse = distribution.test.z > 0;
        // A low p is not enough: the frames must have moved in the statistic's own direction. With
        // alpha 0.01, p 0.002 and z 2.9, a p99 that rose is beyond the noise, but a maximum that
        // fell in the same runs is not, because the frames as a whole got slower. For a rate,
        // worse() means a fall, which agrees with intervals that grew.
        statistic.beyondNoise = distribution.test.p < m_alpha && next != base && framesWorse == statistic.worse();
    }
    m_statistics.append(statistic);
}

// Stops at the first part that does not match, leaving the parts before it in the list, so the
// list is of use only when this returns true. An empty text or a trailing comma yields an empty
// part, which is an error as well.
bool Comparison::parseThresholds(const QString &text, QVector<Threshold> *thresholds, QString *error)
{
    // The limit has no sign and may start with the point: "0.5" and ".5" match, "5." and "-5" do
    // not.
    static const QRegularExpression pattern(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9_.]*)\\s*>\\s*([0-9]*\\.?[0-9]+)\\s*(%|ms)?\\s*$"));
    thresholds->clear();
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = pattern.match(part);
        if (!match.hasMatch()) {
            *error = QStringLiteral("invalid threshold \"%1\" in --fail-on (expected STATISTIC>LIMIT with LIMIT in %% or in "
                                    "the statistic's unit, as in \"p99>5%,median>0.5ms\")")
                             .arg(part.trimmed());
            return false;
        }
        Threshold threshold;
        threshold.text = part.trimmed();
        threshold.statistic = match.captured(1);
        threshold.limit = match.captured(2).toDouble();
        // Without a suffix, or with "ms", the limit is compared with the plain difference in the
        // statistic's unit.
        threshold.relative = match.captured(3) == QLatin1String("%");
        thresholds->append(threshold);
    }
    return true;
}

// Sets index and breached on each limit in turn. On an unknown name it returns at once, with that
// limit's index at -1 and the later ones not yet resolved, so the list must not go to the writers
// after a failure.
bool Comparison::apply(QVector<Threshold> *thresholds, QString *error) const
{
    for (Threshold &threshold : *thresholds) {
        // "p99" is the render time's; "interval.p99" and "renderTime.max" name a family;
        // the report's own names work too.
        const QString wanted = threshold.statistic;
        const int dot = wanted.lastIndexOf(QLatin1Char('.'));
        const QString group = dot < 0 ? QString() : wanted.left(dot);
        const QString member = wanted.mid(dot + 1);
        threshold.index = -1;
        // The first statistic that meets any of the rules wins, not the one that meets the
        // strictest rule. Since render time statistics come first in the list, they take
        // precedence where a name is ambiguous.
        for (int i = 0; i < m_statistics.size() && threshold.index < 0; ++i) {
            const Statistic &s = m_statistics.at(i);
            const int sdot = s.name.lastIndexOf(QLatin1Char('.'));
            const QString sgroup = sdot < 0 ? QString() : s.name.left(sdot);
            const QString smember = s.name.mid(sdot + 1);
            if (s.name.compare(wanted, Qt::CaseInsensitive) == 0)
                threshold.index = i;
            else if (group.isEmpty() && sdot < 0 && smember.compare(member, Qt::CaseInsensitive) == 0)
                threshold.index = i;
            else if (smember.compare(member, Qt::CaseInsensitive) == 0 && sdot >= 0
                     && (group.isEmpty() ? sgroup == QLatin1String("renderTimeMs")
                                         : (s.family.compare(group, Qt::CaseInsensitive) == 0
                                            || sgroup.startsWith(group, Qt::CaseInsensitive))))
                threshold.index = i;
        }
        if (threshold.index < 0) {
            QStringList known;
            for (const Statistic &s : m_statistics)
                known.append(s.name);
            *error = QStringLiteral("--fail-on: no statistic \"%1\" in both reports (they share: %2)").arg(wanted, known.join(QStringLiteral(", ")));
            return false;
        }
        const Statistic &s = m_statistics.at(threshold.index);
        const double amount = threshold.relative ? s.relativeChange() : s.change();
        // A statistic that grew from 0 grew by more than any percentage.
        const double worsening = std::isnan(amount) ? std::numeric_limits<double>::infinity()
                                                    : (s.higherIsWorse ? amount : -amount);
        // Take "fps>5%" with a fall from 60 to 54: the change is -10%, its sign is turned for a
        // rate, and 10 > 5 breaches if the intervals confirm it. Reaching the limit exactly is
        // allowed. An untested statistic is judged by the limit alone, while a tested one within
        // the noise passes however large its change. Checking worse() keeps a rate that rose from
        // 0, whose worsening is set to infinity, from counting as a breach.
        threshold.breached = s.worse() && worsening > threshold.limit && (!s.tested || s.beyondNoise);
    }
    return true;
}

// Whole numbers without a unit, such as frame counts, print without decimals. Others get two
// decimals, or one from 100 up: 16.667 ms gives "16.67 ms" and 123.456 ms gives "123.5 ms".
QString Comparison::formatValue(double value, const QString &unit)
{
    if (!std::isfinite(value))
        return QStringLiteral("n/a");
    QString text;
    // The upper bound keeps the conversion to qint64 well within its range.
    if (unit.isEmpty() && value == std::round(value) && std::abs(value) < 1e9)
        text = QString::number(qint64(value));
    else
        text = QString::number(value, 'f', std::abs(value) >= 100 ? 1 : 2);
    return unit.isEmpty() ? text : unit == QLatin1String("%") ? text + QLatin1Char('%') : text + QLatin1Char(' ') + unit;
}

// The difference of two percentages is given in points, so that it is not mistaken for the
// relative change beside it: 40% to 50% shows as "+10.00 pt" and "+25.0%". Negative numbers bring
// their own sign, so only the plus is added.
QString Comparison::formatChange(const Statistic &statistic)
{
    const double change = statistic.change();
    return (change > 0 ? QStringLiteral("+") : QString()) + formatValue(change, statistic.unit == QLatin1String("%") ? QStringLiteral("pt") : statistic.unit);
}

QString Comparison::formatRelative(const Statistic &statistic)
{
    const double relative = statistic.relativeChange();
    if (std::isnan(relative))
        return QStringLiteral("n/a");
    return (relative > 0 ? QStringLiteral("+") : QString()) + QString::number(relative, 'f', 1) + QLatin1Char('%');
}

// The result has to begin with the threshold's own text, because toMarkdown() cuts off that many
// characters to put its quoted form in their place.
QString Comparison::formatThreshold(const Threshold &threshold, const Statistic &statistic)
{
    QString text = QStringLiteral("%1 (%2): %3 %4").arg(threshold.text, statistic.label, formatChange(statistic), formatRelative(statistic));
    if (threshold.breached)
        return text + QStringLiteral(", over the limit: regression");
    // Says that the noise is what let a tested worsening pass. This also covers one that was under
    // its limit anyway.
    if (statistic.worse() && statistic.tested && !statistic.beyondNoise)
        return text + QStringLiteral(", within the noise: passes");
    return text + QStringLiteral(", passes");
}

QStringList Comparison::describeRuns(bool markdown) const
{
    QStringList lines;
    const auto describe = [markdown](const QString &role, const RunRecord &run) {
        QString log = run.hasLog() ? QStringLiteral("log ") + run.logPath() : QStringLiteral("no log");
        if (!run.logNote().isEmpty())
            log = run.logNote();
        // The quote fills %2, which appears on both sides of the run's name, so an empty string
        // leaves the plain text form.
        const QString quote = markdown ? QStringLiteral("`") : QString();
        return QStringLiteral("%1 %2%3%2: %4, %5, %6 loop, %7 frames after %8 of warm-up, %9")
                .arg(role, quote, run.name(), run.scene(), run.method(), run.renderLoop().isEmpty() ? QStringLiteral("unknown") : run.renderLoop())
                .arg(run.report().value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("count")).toInt())
                .arg(run.warmupFrames())
                .arg(log);
    };
    lines.append(describe(QStringLiteral("base"), m_base));
    // The trailing space makes "new " as wide as "base", so the two lines align as text;
    // toMarkdown() removes it with simplified().
    lines.append(describe(QStringLiteral("new "), m_next));
    return lines;
}

// Gives one line per test, with up to two general lines put in front. They are prepended in
// reverse, so the line that starts with "noise" ends up first, and toText() relies on that word to
// leave it unindented.
QStringList Comparison::describeNoise() const
{
    QStringList lines;
    bool frames = false;
    for (const Distribution &d : m_distributions) {
        if (!d.test.valid)
            continue;
        // Only a distribution other than the CPU's shows that frames were tested; CPU samples can
        // be there without any frame logs.
        frames = frames || d.name != QLatin1String("cpu");
        const QString tested = d.baseBatches > 0
                ? QStringLiteral("%1 vs %2 frames in %3 vs %4 batches").arg(d.baseValues).arg(d.newValues).arg(d.baseBatches).arg(d.newBatches)
                : QStringLiteral("%1 vs %2 samples").arg(d.baseValues).arg(d.newValues);
        lines.append(QStringLiteral("%1: p = %2, new larger in %3% of pairs (%4)")
                             .arg(d.label, formatP(d.test.p), QString::number(d.test.superiority * 100, 'f', 0), tested));
    }
    if (!frames)
        lines.prepend(QStringLiteral("no per-frame logs for both runs: frame statistics are compared as summary values only, "
                                     "their changes not judged against the noise (marked ?)"));
    lines.prepend(QStringLiteral("noise: Mann-Whitney U test after the warm-up, of the medians of consecutive batches of frames "
                                 "(which holds the slow drift of a loaded machine) and of the CPU samples; beyond the noise at p < %1")
                          .arg(m_alpha));
    return lines;
}

QString Comparison::toText(const QVector<Threshold> &thresholds) const
{
    QStringList lines = describeRuns(false);
    for (const QString &line : describeNoise())
        lines.append(line.startsWith(QLatin1String("noise")) ? line : QStringLiteral("  ") + line);
    lines.append(QString());
    // The starting width is the length of the heading "statistic", so short labels do not push the
    // heading out of its column.
    int width = 9;
    for (const Statistic &s : m_statistics)
        width = std::max(width, int(s.label.size()));
    const auto row = [width](const QStringList &cells) {
        QString line = cells.at(0).leftJustified(width + 2);
        // One width for each cell between the label and the verdict. A new column needs an entry
        // here as well, or the loop reads past the end of the array.
        const int widths[] = {12, 12, 12, 9};
        for (int i = 1; i < cells.size() - 1; ++i)
            line += cells.at(i).rightJustified(widths[i - 1]) + QLatin1Char(' ');
        return line + QLatin1Char(' ') + cells.last();
    };
    lines.append(row({QStringLiteral("statistic"), QStringLiteral("base"), QStringLiteral("new"), QStringLiteral("change"), QStringLiteral("relative"), QStringLiteral("verdict")}));
    for (const Statistic &s : m_statistics)
        lines.append(row({s.label, formatValue(s.base, s.unit), formatValue(s.next, s.unit), formatChange(s), formatRelative(s), s.verdict()}));
    if (!thresholds.isEmpty()) {
        lines.append(QString());
        // Needs an index that apply() has resolved, since QVector::at() does not accept the
        // initial -1.
        for (const Threshold &t : thresholds)
            lines.append(QStringLiteral("fail-on ") + formatThreshold(t, m_statistics.at(t.index)));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString Comparison::toMarkdown(const QVector<Threshold> &thresholds) const
{
    QStringList lines;
    for (const QString &line : describeRuns(true))
        lines.append(QStringLiteral("- ") + line.simplified());
    for (const QString &line : describeNoise())
        lines.append(QStringLiteral("- ") + line);
    lines.append(QString());
    lines.append(QStringLiteral("| Statistic | Base | New | Change | Relative | Verdict |"));
    lines.append(QStringLiteral("|---|---:|---:|---:|---:|---|"));
    for (const Statistic &s : m_statistics) {
        // Uses the same condition under which verdict() returns "WORSE", and replaces the capitals
        // with bold type.
        const QString verdict = s.beyondNoise && s.worse() ? QStringLiteral("**worse**") : s.verdict();
        lines.append(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                             .arg(s.label, formatValue(s.base, s.unit), formatValue(s.next, s.unit), formatChange(s), formatRelative(s), verdict));
    }
    if (!thresholds.isEmpty()) {
        lines.append(QString());
        // The limit is shown as code, and mid() drops the same text from the start of the
        // formatted line so that it does not appear twice.
        for (const Threshold &t : thresholds)
            lines.append(QStringLiteral("- fail-on `%1`").arg(t.text) + formatThreshold(t, m_statistics.at(t.index)).mid(t.text.size()));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QJsonObject Comparison::toJson(const QVector<Threshold> &thresholds) const
{
    const auto run = [](const RunRecord &record) {
        QJsonObject object;
        object.insert(QStringLiteral("report"), record.name());
        object.insert(QStringLiteral("log"), record.hasLog() ? QJsonValue(record.logPath()) : QJsonValue());
        object.insert(QStringLiteral("scene"), record.scene());
        object.insert(QStringLiteral("method"), record.method());
        object.insert(QStringLiteral("renderLoop"), record.renderLoop());
        // If the report has no such count, the value is undefined, and QJsonObject::insert() then
        // leaves the key out instead of writing null.
        object.insert(QStringLiteral("frames"), record.report().value(QStringLiteral("renderTimeMs")).toObject().value(QStringLiteral("count")));
        return object;
    };
    QJsonObject result;
    result.insert(QStringLiteral("base"), run(m_base));
    result.insert(QStringLiteral("new"), run(m_next));
    result.insert(QStringLiteral("alpha"), m_alpha);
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
        // The only statistic value that passes through number(): it is NaN when the base is 0 and
        // the value changed, and readers get null for it.
        object.insert(QStringLiteral("relativeChange"), number(s.relativeChange()));
        object.insert(QStringLiteral("worse"), s.worse());
        object.insert(QStringLiteral("tested"), s.tested);
        object.insert(QStringLiteral("beyondNoise"), s.beyondNoise);
        object.insert(QStringLiteral("verdict"), s.verdict());
        statistics.append(object);
    }
    result.insert(QStringLiteral("statistics"), statistics);
    QJsonArray failOn;
    bool regression = false;
    for (const Threshold &t : thresholds) {
        QJsonObject object;
        object.insert(QStringLiteral("threshold"), t.text);
        object.insert(QStringLiteral("statistic"), m_statistics.at(t.index).name);
        object.insert(QStringLiteral("breached"), t.breached);
        failOn.append(object);
        // A single breached limit makes the whole result a regression; with no limits given it
        // stays false, whatever the verdicts say.
        regression = regression || t.breached;
    }
    result.insert(QStringLiteral("failOn"), failOn);
    result.insert(QStringLiteral("regression"), regression);
    return result;
}
