// Prints Google Benchmark JSON results as figures against their floors.
//
// Usage: benchsummary [--markdown] result.json...
//
// A benchmark named "Name/case" is measured against "NameFloor/case", or the floor with the
// longest matching start of the case ("NameFloor/basic" for "Name/basic/timer:Trivial").
// Repetitions are reduced to their median; counters show the range of three or more runs. A label such as "ratio<=1.5;fps.ratio>=0.97" states
// the targets: "ratio" is time against the floor, "c.ratio" counter c against the floor's,
// "c" the counter itself. Exits with 1 when a benchmark reported an error; a missed target
// is printed, not failed, since the figures depend on the machine. With --markdown the
// fresh-process tables come as Markdown, a missed target in bold.
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>

namespace {

// One benchmark's repetitions, reduced to medians.
struct Figure
{
    QString name;
    std::tuple<int, int, int> order; // file, family, instance
    // Targets and an optional "against=" part, separated by semicolons; the first label that is
    // not empty is kept for all repetitions.
    QString label;
    // Set as soon as one repetition fails, and then the whole figure is shown as an error, even if
    // other repetitions succeeded.
    QString error;
    QVector<double> times;                  // nanoseconds
    QVector<int> repetitions;               // each time's repetition index
    // Keyed by counter name, with values in the order the repetitions were read, parallel to times
    // as long as each successful run reports the counter.
    QMap<QString, QVector<double>> counters;

    double time() const { return median(times); }
    double counter(const QString &key) const { return median(counters.value(key)); }

    // Takes its argument by value because it sorts it: the stored lists must keep their order,
    // which pairs them with the repetition indices. For {5, 1, 3} the result is 3, and for {4, 1,
    // 3, 2} it is (2 + 3) / 2 = 2.5.
    static double median(QVector<double> values)
    {
        // NaN stands for "no figure" throughout: the formatters print it as "-", and a target
        // measured on it counts as missed.
        if (values.isEmpty())
            return std::nan("");
        std::sort(values.begin(), values.end());
        const int n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
};

// User counters sit beside these fields in the same JSON object, so a numeric field that is not
// listed here is taken for a counter.
const QStringList standardKeys = {
    QStringLiteral("name"), QStringLiteral("family_index"), QStringLiteral("per_family_instance_index"),
    QStringLiteral("run_name"), QStringLiteral("run_type"), QStringLiteral("repetitions"),
    QStringLiteral("repetition_index"), QStringLiteral("threads"), QStringLiteral("iterations"),
    QStringLiteral("real_time"), QStringLiteral("cpu_time"), QStringLiteral("time_unit"),
    QStringLiteral("label"), QStringLiteral("error_occurred"), QStringLiteral("error_message"),
    QStringLiteral("aggregate_name"), QStringLiteral("aggregate_unit"), QStringLiteral("big_o"),
    QStringLiteral("rms"), QStringLiteral("bytes_per_second"), QStringLiteral("items_per_second")};

// The benchmark's name without the parts Google Benchmark appends to it.
QString baseName(QString name)
{
    // "Compare/10000/iterations:1/manual_time" becomes "Compare/10000". Without this, a benchmark
    // and its floor registered with different run settings would not find each other by name.
    static const QRegularExpression suffix(
            QStringLiteral("/(iterations:\\d+|manual_time|real_time|min_time:[0-9.]+|repeats:\\d+|threads:\\d+)"));
    return name.remove(suffix);
}

double toNanoseconds(double value, const QString &unit)
{
    // Each unit is brought to nanoseconds so that a benchmark and its floor can be divided even
    // when they report in different units; anything other than us, ms or s is taken as
    // nanoseconds.
    if (unit == QLatin1String("us"))
        return value * 1e3;
    if (unit == QLatin1String("ms"))
        return value * 1e6;
    if (unit == QLatin1String("s"))
        return value * 1e9;
    return value;
}

QString formatTime(double ns)
{
    // The missing value has to be caught first, since NaN fails both comparisons below and would
    // be printed as a number. Otherwise 1500 gives "1.50 us" and 2500000 gives "2.50 ms"; there is
    // no larger unit, so seconds appear as thousands of ms.
    if (std::isnan(ns))
        return QStringLiteral("-");
    if (ns >= 1e6)
        return QString::number(ns / 1e6, 'f', 2) + QStringLiteral(" ms");
    if (ns >= 1e3)
        return QString::number(ns / 1e3, 'f', 2) + QStringLiteral(" us");
    return QString::number(ns, 'f', 1) + QStringLiteral(" ns");
}

QString formatValue(double v)
{
    if (std::isnan(v))
        return QStringLiteral("-");
    // Whole numbers below 1e9 are printed without a fraction or exponent, so 1234 stays "1234".
    // Others get four significant digits: 0.98765 becomes "0.9877".
    if (v == std::floor(v) && std::abs(v) < 1e9)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 4);
}

// " (a..b)": the spread of three or more runs, or nothing.
QString range(QVector<double> values)
{
    if (values.size() < 3)
        return QString();
    std::sort(values.begin(), values.end());
    // After sorting, equal ends mean that every run gave the same value, and a range would add
    // nothing.
    if (values.front() == values.back())
        return QString();
    return QStringLiteral(" (%1..%2)").arg(formatValue(values.front()), formatValue(values.back()));
}

// The floor of "Name/a/b": "NameFloor/a/b", else "NameFloor/a", else "NameFloor".
const Figure *floorOf(const Figure &figure, const QMap<QString, Figure> &figures)
{
    QStringList parts = figure.name.split(QLatin1Char('/'));
    const QString floorRoot = parts.takeFirst() + QStringLiteral("Floor");
    while (true) {
        // Each turn looks up the floor root with the parts that are left, then drops the last
        // part, so the longest match wins. With no parts left the slash is omitted too.
        const QString candidate = parts.isEmpty() ? floorRoot : floorRoot + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        const auto it = figures.constFind(candidate);
        // Points into the caller's map, so the result is good only while that map keeps its entry.
        if (it != figures.constEnd())
            return &*it;
        // Tested after the lookup, so that the bare root is tried before giving up, and before
        // removeLast(), which needs a part to remove.
        if (parts.isEmpty())
            return nullptr;
        parts.removeLast();
    }
}

// Evaluates "key op number"; `value` gives the key's value.
bool meets(const QString &condition, const std::function<double(const QString &)> &value, QString *shown)
{
    // "fps.ratio>=0.97" splits into the key "fps.ratio", the operator ">=" and the limit "0.97";
    // spaces around each are allowed.
    static const QRegularExpression form(QStringLiteral("^\\s*([A-Za-z0-9_.]+)\\s*(<=|>=|==|<|>)\\s*([-0-9.eE]+)\\s*$"));
    const QRegularExpressionMatch m = form.match(condition);
    if (!m.hasMatch()) {
        *shown = condition + QStringLiteral(" (unreadable)");
        // A condition that cannot be read counts as missed, so that a mistyped label shows up in
        // the output instead of passing unnoticed.
        return false;
    }
    const double v = value(m.captured(1));
    const double limit = m.captured(3).toDouble();
    const QString op = m.captured(2);
    // Slack for rounding in the inclusive comparisons and in equality: with a limit of 1.5, a
    // value of 1.5000000005 still meets "<=". The strict operators get none.
    const double eps = 1e-9;
    // A missing figure is NaN, and that is a missed target whatever the operator.
    const bool ok = !std::isnan(v)
            && ((op == QLatin1String("<=") && v <= limit + eps) || (op == QLatin1String(">=") && v >= limit - eps)
                || (op == QLatin1String("==") && std::abs(v - limit) <= eps) || (op == QLatin1String("<") && v < limit)
                || (op == QLatin1String(">") && v > limit));
    *shown = condition.trimmed();
    return ok;
}


// The fresh-process frame figures: "FreshProcess/<scene>/<loop>/<configuration>" against
// "FreshProcessFloor/<scene>/<loop>", the scene alone, one repetition per round.
const char freshRoot[] = "FreshProcess";

// A figure's value in its i-th repetition: the time for an empty key, else the counter.
double valueAt(const Figure &figure, const QString &key, int i)
{
    // An index past the end gives NaN, which paired() drops.
    if (key.isEmpty())
        return figure.times.value(i, std::nan(""));
    // Position i belongs to the same repetition as times[i] only if no successful run left this
    // counter out.
    return figure.counters.value(key).value(i, std::nan(""));
}

// Per-round ratios (or differences) of a figure against its floor, paired by round, so that
// what the machine did during one round falls on both.
QVector<double> paired(const Figure &figure, const Figure &floor, const QString &key, bool difference)
{
    QVector<double> result;
    for (int i = 0; i < figure.repetitions.size(); ++i) {
        // Matched by round number and not by position, because a failed run leaves a gap. With
        // rounds {0, 1, 3} here and {0, 2, 3} in the floor, only rounds 0 and 3 are paired.
        const int j = floor.repetitions.indexOf(figure.repetitions[i]);
        if (j < 0)
            continue;
        const double a = valueAt(figure, key, i);
        const double b = valueAt(floor, key, j);
        // A ratio needs both: a process that drew fewer than two frames has no interval.
        if (!std::isnan(a) && !std::isnan(b) && (difference || (a > 0 && b > 0)))
            result.append(difference ? a - b : a / b);
    }
    // May be shorter than either input, or empty when no round succeeded in both; cell() then
    // prints "-".
    return result;
}

// "median (min..max)" with `decimals`, scaled by `scale`.
QString cell(QVector<double> values, int decimals, double scale = 1)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    // The scale applies to the median and to both ends. The values 1.02, 1.00 and 1.05 with two
    // decimals give "1.02 (1.00..1.05)", while one or two values give the median alone.
    QString text = QString::number(Figure::median(values) * scale, 'f', decimals);
    if (values.size() >= 3)
        text += QStringLiteral(" (%1..%2)").arg(QString::number(values.front() * scale, 'f', decimals),
                                                 QString::number(values.back() * scale, 'f', decimals));
    return text;
}

// Prints the fresh-process section: it derives the table's columns and rows from the names, then
// fills each cell by looking up the figure for that pair. The three counters are the caller's
// running totals, which are added to and not reset, so main() must call this before it prints its
// summary.
void printFresh(QTextStream &out, bool markdown, const QMap<QString, Figure> &figures, const QStringList &order,
                const QJsonObject &context, const QString &inProcessScene, int *targets, int *missed, int *errors)
{
    const QString floorRoot = QLatin1String(freshRoot) + QStringLiteral("Floor");
    QStringList columns; // "<scene>/<loop>"
    QStringList rows;    // configurations
    // "FreshProcessFloor/still/basic" gives the column "still/basic", and
    // "FreshProcess/still/basic/graph:static" gives the row "graph:static". The order is the
    // sorted one from main(), so columns and rows appear as they were registered.
    for (const QString &name : order) {
        const QString root = name.section(QLatin1Char('/'), 0, 0);
        if (root == floorRoot && !columns.contains(name.section(QLatin1Char('/'), 1)))
            columns << name.section(QLatin1Char('/'), 1);
        else if (root == QLatin1String(freshRoot) && !rows.contains(name.section(QLatin1Char('/'), 3)))
            rows << name.section(QLatin1Char('/'), 3);
    }
    // Columns come from the scene-alone runs only; without one there is nothing to compare with,
    // and the section is left out.
    if (columns.isEmpty())
        return;
    // An empty row means the scene alone. The result is null when that pair was not run, which the
    // tables show as "-"; it points into the map passed in, which does not change while this
    // function prints.
    const auto figure = [&](const QString &row, const QString &column) -> const Figure * {
        const auto it = figures.constFind(row.isEmpty() ? floorRoot + QLatin1Char('/') + column
                                                        : QLatin1String(freshRoot) + QLatin1Char('/') + column + QLatin1Char('/') + row);
        return it == figures.constEnd() ? nullptr : &*it;
    };

    out << "\nFresh processes: each configuration from start-up in a process of its own, "
        << context.value(QStringLiteral("rounds")).toInt() << " rounds in shuffled order (seed "
        << context.value(QStringLiteral("seed")).toInt() << "), " << context.value(QStringLiteral("warmup_s")).toDouble()
        << " s warm-up, " << context.value(QStringLiteral("measure_s")).toDouble() << " s measured; CPUs "
        << context.value(QStringLiteral("cpu_affinity")).toString() << ", " << context.value(QStringLiteral("llvmpipe_threads")).toInt()
        << " llvmpipe threads";
    // The remaining context entries are optional, and a line for one is printed only when it has
    // text.
    if (!context.value(QStringLiteral("glibc_tunables")).toString().isEmpty())
        out << ", GLIBC_TUNABLES=" << context.value(QStringLiteral("glibc_tunables")).toString();
    out << "\n  scenes: " << context.value(QStringLiteral("scenes")).toString().replace(QLatin1Char(','), QStringLiteral(", "))
        << "\n  each cell: median over the rounds (range); ratios are paired by round against the scene alone\n";
    if (!context.value(QStringLiteral("measured_by")).toString().isEmpty())
        out << "  measured by: " << context.value(QStringLiteral("measured_by")).toString() << ", over the same window in every process\n";
    if (!context.value(QStringLiteral("skipped")).toString().isEmpty())
        out << "  not run: " << context.value(QStringLiteral("skipped")).toString() << "\n";

    // Used by the plain-text layout only; Markdown cells are separated by bars and need no
    // padding.
    constexpr int nameWidth = 22;
    constexpr int cellWidth = 24;
    const auto header = [&](const QString &title) {
        if (markdown) {
            out << "\n" << title << ":\n\n| configuration |";
            for (const QString &column : qAsConst(columns))
                out << ' ' << QString(column).replace(QLatin1Char('/'), QStringLiteral(", ")) << " |";
            // One right-aligned marker per column; the number of markers must match the header row
            // above, or the text is not read as a table.
            out << "\n|---|" << QStringLiteral("---:|").repeated(columns.size()) << "\n";
            return;
        }
        out << "\n  " << title << "\n  " << QString().leftJustified(nameWidth);
        for (const QString &column : qAsConst(columns))
            out << column.leftJustified(cellWidth);
        out << "\n";
    };
    // A table's row: its name, its cells, its end; in Markdown a missed mark is bold.
    const auto rowStart = [&](const QString &name) {
        // Configuration names, which hold a colon or no space, are set as code; descriptive names
        // such as "scene alone, ms" are left as prose.
        if (markdown)
            out << "| " << (name.contains(QLatin1Char(':')) || !name.contains(QLatin1Char(' ')) ? QLatin1Char('`') + name + QLatin1Char('`') : name) << " |";
        else
            out << "  " << name.leftJustified(nameWidth);
    };
    const auto cellOut = [&](const QString &text) {
        // The trailing "*" carries the missed mark from the table loop to here, so it must be the
        // last character of the text. Markdown replaces it with bold and turns the ".." of a range
        // into an en dash.
        if (!markdown)
            out << text.leftJustified(cellWidth);
        else if (text.endsWith(QLatin1Char('*')))
            out << " **" << text.chopped(1).replace(QStringLiteral(".."), QString(QChar(0x2013))) << "** |";
        else
            out << ' ' << QString(text).replace(QStringLiteral(".."), QString(QChar(0x2013))) << " |";
    };
    const auto rowEnd = [&] { out << "\n"; };
    const auto floorLine = [&](const QString &key, int decimals, double scale, const QString &unit) {
        rowStart(QStringLiteral("scene alone") + unit);
        for (const QString &column : qAsConst(columns)) {
            const Figure *f = figure(QString(), column);
            QVector<double> values;
            // The null test in the loop condition covers a scene and loop without a run: the list
            // stays empty and the cell becomes "-".
            for (int i = 0; f && i < f->repetitions.size(); ++i)
                values << valueAt(*f, key, i);
            // An error takes precedence over values from the repetitions that did succeed.
            cellOut(f && !f->error.isEmpty() ? QStringLiteral("error") : cell(values, decimals, scale));
        }
        rowEnd();
    };

    // What a row is measured against: the row its label names, or the scene alone.
    const auto baseline = [&](const Figure &f, const QString &column) -> const Figure * {
        for (const QString &part : f.label.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // "against=graph:static" measures the row against graph:static in the same column. If
            // that row was not run the result is null and the cell shows "-"; it does not fall
            // back to the scene alone, which would be a different comparison under the same
            // heading.
            if (part.startsWith(QLatin1String("against=")))
                return figure(part.mid(8), column);
        }
        return figure(QString(), column);
    };
    // Tells whether a table would have anything to show. An empty key stands for the time, which
    // needs no counter, so one fresh-process figure is enough; the scene-alone runs count too.
    const auto hasKey = [&](const QString &key) {
        for (const QString &name : order) {
            if (name.startsWith(QLatin1String(freshRoot)) && (key.isEmpty() || figures[name].counters.contains(key)))
                return true;
        }
        return false;
    };
    QStringList against;
    for (const QString &row : qAsConst(rows)) {
        for (const QString &column : qAsConst(columns)) {
            const Figure *f = figure(row, column);
            const Figure *base = f ? baseline(*f, column) : nullptr;
            // Comparing pointers is enough, since both come from the same map.
            if (f && base && base != figure(QString(), column)) {
                against << row + QStringLiteral(" against ") + base->name.section(QLatin1Char('/'), 3);
                // One column is enough to name the row's baseline, so a row is listed once however
                // many columns it has.
                break;
            }
        }
    }
    if (!against.isEmpty())
        out << "  not against the scene alone: " << against.join(QStringLiteral(", ")) << "\n";

    // Ratios against the scene alone; `target` is the label key checked on them.
    struct Table { QString title; QString key; QString target; QString unit; double scale; };
    // The scale converts only the scene-alone line to milliseconds: times are in nanoseconds
    // (16700000 * 1e-6 = 16.70) and the CPU counters in microseconds. The rows below that line are
    // ratios and have no unit. An empty target means that no label is checked on the table.
    const Table tables[] = {
        {QStringLiteral("frame interval (mean time between swaps), against the scene alone"), QString(), QStringLiteral("ratio"), QStringLiteral(", ms"), 1e-6},
        {QStringLiteral("process CPU time per frame, against the scene alone"), QStringLiteral("cpu_us"), QStringLiteral("cpu_us.ratio"), QStringLiteral(", ms"), 1e-3},
        {QStringLiteral("rendering thread CPU time per frame, against the scene alone"), QStringLiteral("render_cpu_us"), QString(), QStringLiteral(", ms"), 1e-3},
    };
    bool anyMissed = false;
    bool anyFaster = false;
    for (const Table &table : tables) {
        if (!hasKey(table.key))
            continue;
        header(table.title + (table.target.isEmpty() ? QString() : QStringLiteral(" (target <= 1.03; * missed)")));
        floorLine(table.key, 2, table.scale, table.unit);
        for (const QString &row : qAsConst(rows)) {
            rowStart(row);
            for (const QString &column : qAsConst(columns)) {
                const Figure *f = figure(row, column);
                const Figure *floor = f ? baseline(*f, column) : nullptr;
                QString text;
                // No run, or no baseline to divide by.
                if (!f || !floor) {
                    text = QStringLiteral("-");
                } else if (!f->error.isEmpty() || !floor->error.isEmpty()) {
                    text = QStringLiteral("error");
                    // Counted in the frame interval table only, whose key is empty; otherwise a
                    // failed configuration would be counted again in each table that follows.
                    if (!f->error.isEmpty() && table.key.isEmpty())
                        ++*errors;
                } else {
                    // The ratio is taken within each round and the median over those, not the
                    // ratio of two medians, so a slow spell that hits one round affects both sides
                    // of its ratio.
                    const QVector<double> ratios = paired(*f, *floor, table.key, false);
                    text = cell(ratios, 2);
                    // Frames far closer together than the scene's own in every round: not
                    // its rate any more.
                    if (table.key.isEmpty() && !ratios.isEmpty() && *std::max_element(ratios.begin(), ratios.end()) < 0.9) {
                        // Needs the largest ratio to be below 0.9: rounds of 0.85, 0.88 and 0.89
                        // get the mark, while 0.85 and 0.95 do not. It is added before the target
                        // check so that a "*" still comes last.
                        text += QLatin1Char('!');
                        anyFaster = true;
                    }
                    for (const QString &condition : f->label.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                        // The text before the operator must equal the table's target:
                        // "cpu_us.ratio<=1.03" is checked in the CPU table and skipped in the
                        // frame interval table. An "against=" part matches neither. With no paired
                        // round the condition is not checked, and does not count as a target.
                        if (ratios.isEmpty() || table.target.isEmpty()
                            || condition.section(QRegularExpression(QStringLiteral("[<>=]")), 0, 0).trimmed() != table.target)
                            continue;
                        QString shown;
                        // The key is ignored because the loop has already matched it to this
                        // table; the value checked is the median of the paired ratios, the same
                        // one the cell shows.
                        const bool ok = meets(condition, [&](const QString &) { return Figure::median(ratios); }, &shown);
                        // Counted for each configuration in each column, so one label on two
                        // scenes adds two targets.
                        ++*targets;
                        if (!ok) {
                            ++*missed;
                            anyMissed = true;
                            text += QLatin1Char('*');
                        }
                    }
                }
                cellOut(text);
            }
            rowEnd();
        }
    }

    // Absolute figures, where a ratio says little: a still scene draws almost nothing alone.
    const auto absolute = [&](const QString &title, const QString &key, int decimals, double scale) {
        // Leaves the whole table out when no run has the counter, instead of printing rows of "-".
        if (!hasKey(key))
            return;
        header(title);
        floorLine(key, decimals, scale, QString());
        for (const QString &row : qAsConst(rows)) {
            rowStart(row);
            for (const QString &column : qAsConst(columns)) {
                const Figure *f = figure(row, column);
                // These are the row's own values, neither paired nor divided, so a missing or
                // failed baseline does not matter here.
                cellOut(!f ? QStringLiteral("-") : !f->error.isEmpty() ? QStringLiteral("error") : cell(f->counters.value(key), decimals, scale));
            }
            rowEnd();
        }
    };
    absolute(QStringLiteral("frames per second"), QStringLiteral("fps"), 1, 1);
    absolute(QStringLiteral("wake-ups per second (voluntary context switches, all threads)"), QStringLiteral("wakeups_per_s"), 0, 1);
    absolute(QStringLiteral("median frame interval, ms"), QStringLiteral("median_interval_ms"), 2, 1);
    // The counter is a fraction and the scale of 100 makes it a percentage: 0.97 is shown as 97.
    // The CPU table below does the same.
    absolute(QStringLiteral("frame intervals within 14-19 ms, %"), QStringLiteral("in_14_19ms"), 0, 100);
    absolute(QStringLiteral("process CPU, % of one CPU"), QStringLiteral("cpu_per_s"), 1, 100);

    // Unlike the tables above, this one is printed even when no run has the counter; its cells are
    // then "-".
    header(QStringLiteral("minor page faults per frame"));
    floorLine(QStringLiteral("faults"), 0, 1, QString());
    for (const QString &row : qAsConst(rows)) {
        rowStart(row);
        for (const QString &column : qAsConst(columns)) {
            const Figure *f = figure(row, column);
            cellOut(!f ? QStringLiteral("-") : !f->error.isEmpty() ? QStringLiteral("error") : cell(f->counters.value(QStringLiteral("faults")), 0));
        }
        rowEnd();
    }

    // The overlay's texture work: the same graph remade every second frame against unchanged.
    if (rows.contains(QStringLiteral("graph:changing")) && rows.contains(QStringLiteral("graph:static"))) {
        // Shows differences, not ratios: subtracting the static graph round by round leaves the
        // cost of the remaking itself, which a ratio to the whole frame would hide. Results can be
        // negative when the cost is below the noise.
        header(QStringLiteral("graph textures remade every second frame: graph:changing minus graph:static, per frame"));
        const std::pair<QString, QString> lines[] = {{QStringLiteral("frame time, us"), QString()},
                                                     {QStringLiteral("process CPU, us"), QStringLiteral("cpu_us")},
                                                     {QStringLiteral("render thread CPU, us"), QStringLiteral("render_cpu_us")},
                                                     {QStringLiteral("synchronisation, us"), QStringLiteral("sync_cpu_us")}};
        for (const auto &line : lines) {
            rowStart(line.first);
            for (const QString &column : qAsConst(columns)) {
                const Figure *changing = figure(QStringLiteral("graph:changing"), column);
                const Figure *fixed = figure(QStringLiteral("graph:static"), column);
                // Only the frame time is in nanoseconds and needs scaling; the counters are
                // already in microseconds.
                const double scale = line.second.isEmpty() ? 1e-3 : 1;
                // Synchronisation gets one decimal and the other lines none.
                cellOut(changing && fixed ? cell(paired(*changing, *fixed, line.second, true), line.second == QLatin1String("sync_cpu_us") ? 1 : 0, scale)
                                          : QStringLiteral("-"));
            }
            rowEnd();
        }
    }
    // The same work from the texture item's own benchmark: one image change and its upload,
    // which the render-time graph has every second frame.
    const auto change = figures.constFind(QStringLiteral("TextureFromImage/samples:1000/upload:1"));
    // The benchmark's time is for one change, and the graph changes every second frame, so a frame
    // bears half of it: 40 us for a change is shown as 20 us a frame. The line needs both the
    // changing graph and a result without an error from the other benchmark.
    if (rows.contains(QStringLiteral("graph:changing")) && change != figures.constEnd() && change->error.isEmpty())
        out << "  the texture item's own benchmark: one image change with its upload " << formatTime(change->time())
            << ", so " << formatTime(change->time() / 2) << " a frame for a graph remade every second frame\n";
    if (anyMissed)
        out << "  * the median misses the target of at most 3 % over the scene alone\n";
    if (anyFaster)
        out << "  ! frames came more than 10 % faster than the scene alone draws them, in every round: the rate is not the scene's own\n";
    // Gathers the values of every fresh-process run, the scene alone included, into one list; runs
    // without the counter add nothing.
    QVector<double> steal;
    for (const QString &name : order) {
        if (name.section(QLatin1Char('/'), 0, 0).startsWith(QLatin1String(freshRoot)))
            steal += figures[name].counters.value(QStringLiteral("steal"));
    }
    if (!steal.isEmpty())
        out << "  CPU time taken by the hypervisor from the measured CPUs (steal), over all runs: "
            << cell(steal, 0, 100) << " %\n";

    // Both designs side by side, where they measure the same item on the same scene.
    QString sceneName;
    // Entries have the form "name=file". The file is matched with the scene of the in-process
    // results to find the name used in the columns; without a match sceneName stays empty and the
    // comparison below is skipped.
    for (const QString &entry : context.value(QStringLiteral("scenes")).toString().split(QLatin1Char(','))) {
        if (!inProcessScene.isEmpty() && entry.section(QLatin1Char('='), 1) == inProcessScene)
            sceneName = entry.section(QLatin1Char('='), 0, 0);
    }
    bool headed = false;
    for (const QString &name : order) {
        // The in-process names are "RenderingTimes/<loop>/<timer>", so their parts are rearranged
        // into the row and column used by the fresh-process figures.
        if (name.section(QLatin1Char('/'), 0, 0) != QLatin1String("RenderingTimes") || sceneName.isEmpty()
            || !hasKey(QStringLiteral("render_cpu_us")))
            continue;
        const QString loop = name.section(QLatin1Char('/'), 1, 1);
        const QString timer = name.section(QLatin1Char('/'), 2);
        const Figure *fresh = figure(timer, sceneName + QLatin1Char('/') + loop);
        const Figure *floor = figure(QString(), sceneName + QLatin1Char('/') + loop);
        const Figure &inProcess = figures[name];
        // Checked before the heading is printed, so that a heading without any rows cannot appear.
        if (!fresh || !floor || !inProcess.error.isEmpty() || !fresh->error.isEmpty())
            continue;
        if (!headed) {
            out << "\n  Both designs, " << sceneName << " scene: rendering thread CPU per frame, item against none\n  "
                << QStringLiteral("timer").leftJustified(nameWidth) << QStringLiteral("loop").leftJustified(10)
                << QStringLiteral("in one process, moved in and out").leftJustified(36) << "fresh process, from start-up\n";
            headed = true;
        }
        out << "  " << timer.leftJustified(nameWidth) << loop.leftJustified(10)
            << cell(inProcess.counters.value(QStringLiteral("cpu_ratio")), 2).leftJustified(36)
            << cell(paired(*fresh, *floor, QStringLiteral("render_cpu_us"), false), 2) << "\n";
    }
}

} // namespace

// Reads every file into one map of figures, sorts the names, prints the ordinary benchmarks by
// group, then the fresh-process tables, and last the totals. Exits with 2 for wrong usage or a
// file that cannot be read or parsed, before any figure is printed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList files = app.arguments().mid(1);
    // --markdown: the fresh-process tables as Markdown, as docs/performance.md has them.
    const bool markdown = files.removeAll(QStringLiteral("--markdown")) > 0;
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: benchsummary [--markdown] result.json...\n");
        return 2;
    }

    QMap<QString, Figure> figures;
    // Holds each name once, because the map iterates alphabetically and would lose the
    // registration order.
    QStringList order;
    QJsonObject firstContext;
    QString scene;
    QJsonObject freshContext; // of the fresh-process frame figures
    for (int fileIndex = 0; fileIndex < files.size(); ++fileIndex) {
        const QString &path = files[fileIndex];
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "benchsummary: cannot read %s\n", qPrintable(path));
            return 2;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (document.isNull()) {
            std::fprintf(stderr, "benchsummary: %s: %s\n", qPrintable(path), qPrintable(parseError.errorString()));
            return 2;
        }
        const QJsonObject context = document.object().value(QStringLiteral("context")).toObject();
        // The machine line describes the first file that has a context; later files are taken to
        // come from the same machine.
        if (firstContext.isEmpty())
            firstContext = context;
        if (scene.isEmpty())
            scene = context.value(QStringLiteral("scene")).toString();
        // The "warmup_s" entry is what marks a file as holding fresh-process runs.
        if (freshContext.isEmpty() && context.contains(QStringLiteral("warmup_s")))
            freshContext = context;
        const QJsonArray benchmarks = document.object().value(QStringLiteral("benchmarks")).toArray();
        for (const QJsonValue &entry : benchmarks) {
            const QJsonObject b = entry.toObject();
            // Google Benchmark's own means and medians are skipped: counted as repetitions they
            // would distort the medians computed here.
            if (b.value(QStringLiteral("run_type")).toString() == QLatin1String("aggregate"))
                continue;
            // The run name is the same for all repetitions; the plain name is used when a result
            // has none.
            const QString name = baseName(b.value(QStringLiteral("run_name")).toString(b.value(QStringLiteral("name")).toString()));
            // The same name in several files adds to one figure, which keeps the position of its
            // first appearance.
            Figure &figure = figures[name];
            if (figure.name.isEmpty()) {
                figure.name = name;
                // Registration order, also when repetitions ran in random order.
                figure.order = {fileIndex, b.value(QStringLiteral("family_index")).toInt(),
                                b.value(QStringLiteral("per_family_instance_index")).toInt()};
                order.append(name);
            }
            if (b.value(QStringLiteral("error_occurred")).toBool()) {
                figure.error = b.value(QStringLiteral("error_message")).toString();
                // Leaves before anything is appended, so times, repetitions and counters stay
                // aligned and the failed round is simply absent.
                continue;
            }
            if (figure.label.isEmpty())
                figure.label = b.value(QStringLiteral("label")).toString();
            figure.times.append(toNanoseconds(b.value(QStringLiteral("real_time")).toDouble(),
                                              b.value(QStringLiteral("time_unit")).toString()));
            // Without an index the run gets the next position, so runs from plain files are
            // numbered 0, 1, 2 as they are read.
            figure.repetitions.append(b.value(QStringLiteral("repetition_index")).toInt(figure.repetitions.size()));
            for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
                if (!standardKeys.contains(it.key()) && it.value().isDouble())
                    figure.counters[it.key()].append(it.value().toDouble());
            }
        }
    }

    // Tuples compare by file, then family, then instance. This also brings the benchmarks of a
    // family together, which the group headings below depend on.
    std::stable_sort(order.begin(), order.end(), [&](const QString &a, const QString &b) {
        return figures[a].order < figures[b].order;
    });

    out << "Machine: " << firstContext.value(QStringLiteral("num_cpus")).toInt() << " CPUs at "
        << firstContext.value(QStringLiteral("mhz_per_cpu")).toInt() << " MHz";
    if (firstContext.contains(QStringLiteral("gl_renderer")))
        out << "; " << firstContext.value(QStringLiteral("gl_renderer")).toString() << ", OpenGL "
            << firstContext.value(QStringLiteral("gl_version")).toString();
    out << "\n";
    if (!scene.isEmpty())
        out << "Scene for the frame figures: " << scene << "\n";

    int targets = 0;
    int missed = 0;
    int errors = 0;
    QString group;
    for (const QString &name : qAsConst(order)) {
        const Figure &figure = figures[name];
        const QString root = name.section(QLatin1Char('/'), 0, 0);
        if (root.startsWith(QLatin1String(freshRoot)))
            continue; // a table of their own, below
        if (root.endsWith(QLatin1String("Floor")) && figures.contains(name))
            continue; // shown with the figures measured against it
        // A heading is printed when the root differs from the previous one, so each group gets one
        // heading only while its names are adjacent in the sorted order.
        if (root != group) {
            group = root;
            out << "\n" << root;
            if (root == QLatin1String("RenderingTimes"))
                out << ": in one process, the item moved in and out of the window; its cost from start-up,"
                       " and the target, in the fresh-process tables";
            out << "\n";
        }
        QString line = QStringLiteral("  ") + name.section(QLatin1Char('/'), 1).leftJustified(44);
        if (!figure.error.isEmpty()) {
            out << line << " error: " << figure.error << "\n";
            // Failed benchmarks decide the exit code, and their targets are not evaluated, so they
            // add nothing to the totals of targets.
            ++errors;
            continue;
        }
        const Figure *floor = floorOf(figure, figures);
        // A ratio of medians: a benchmark and its floor in one process have no rounds to pair. It
        // is NaN without a floor, and also when the floor has no successful run.
        const double ratio = floor ? figure.time() / floor->time() : std::nan("");
        if (floor) {
            line += QStringLiteral(" %1  floor %2  ratio %3")
                            .arg(formatTime(figure.time()), 10)
                            .arg(formatTime(floor->time()), 10)
                            .arg(QString::number(ratio, 'f', 3));
        }
        QStringList counters;
        for (auto it = figure.counters.constBegin(); it != figure.counters.constEnd(); ++it) {
            const double v = figure.counter(it.key());
            // Counters that the floor also reports are shown against it; the others stand alone
            // with their range.
            if (floor && floor->counters.contains(it.key()))
                counters << QStringLiteral("%1 %2 (floor %3, ratio %4)")
                                    .arg(it.key(), formatValue(v), formatValue(floor->counter(it.key())),
                                         QString::number(v / floor->counter(it.key()), 'f', 3));
            else
                counters << it.key() + QLatin1Char('=') + formatValue(v) + range(it.value());
        }
        // With a floor the time is already in the line, and with counters the counters are the
        // result, so the bare time is added only when there would be nothing else to show.
        if (!floor && counters.isEmpty())
            line += QLatin1Char(' ') + formatTime(figure.time());
        out << line;
        // With a floor the entries are long and take a line each; without one they follow on the
        // same line.
        if (!counters.isEmpty())
            out << (floor ? "\n      " : " ") << counters.join(floor ? QStringLiteral("\n      ") : QStringLiteral("  "));
        out << "\n";

        // Resolves a label's key: "ratio" is the time ratio, "fps.ratio" loses its last six
        // characters and gives the counter fps against the floor's, and another key is the
        // counter's own median. A missing floor or counter gives NaN, hence a missed target.
        const auto value = [&](const QString &key) {
            if (key == QLatin1String("ratio"))
                return ratio;
            if (key.endsWith(QLatin1String(".ratio"))) {
                const QString counter = key.chopped(6);
                return floor ? figure.counter(counter) / floor->counter(counter) : std::nan("");
            }
            return figure.counter(key);
        };
        QStringList verdicts;
        for (const QString &condition : figure.label.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            QString shown;
            const bool ok = meets(condition, value, &shown);
            ++targets;
            // Counts into the same totals that printFresh() adds to afterwards, so the last line
            // covers both kinds of figures.
            missed += ok ? 0 : 1;
            verdicts << shown + (ok ? QStringLiteral(" ok") : QStringLiteral(" MISSED"));
        }
        if (!verdicts.isEmpty())
            out << "      target: " << verdicts.join(QStringLiteral(", ")) << "\n";
    }
    // Must come before the totals and the exit code, which it can still change.
    printFresh(out, markdown, figures, order, freshContext, scene, &targets, &missed, &errors);

    out << "\n" << (targets - missed) << " of " << targets << " targets met";
    if (errors)
        out << "; " << errors << " benchmarks failed";
    out << ".\n";
    return errors ? 1 : 0;
}
