// Prints Google Benchmark JSON results as figures against their floors.
//
// Usage: benchsummary result.json...
//
// A benchmark named "Name/case" is measured against "NameFloor/case", or the floor with the
// longest matching start of the case ("NameFloor/basic" for "Name/basic/timer:Trivial").
// Repetitions are reduced to their median; counters show the range of three or more runs. A label such as "ratio<=1.5;fps.ratio>=0.97" states
// the targets: "ratio" is time against the floor, "c.ratio" counter c against the floor's,
// "c" the counter itself. Exits with 1 when a benchmark reported an error; a missed target
// is printed, not failed, since the figures depend on the machine.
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
    QString label;
    QString error;
    QVector<double> times;                  // nanoseconds
    QMap<QString, QVector<double>> counters;

    double time() const { return median(times); }
    double counter(const QString &key) const { return median(counters.value(key)); }

    static double median(QVector<double> values)
    {
        if (values.isEmpty())
            return std::nan("");
        std::sort(values.begin(), values.end());
        const int n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
};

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
    static const QRegularExpression suffix(
            QStringLiteral("/(iterations:\\d+|manual_time|real_time|min_time:[0-9.]+|repeats:\\d+|threads:\\d+)"));
    return name.remove(suffix);
}

double toNanoseconds(double value, const QString &unit)
{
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
        const QString candidate = parts.isEmpty() ? floorRoot : floorRoot + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        const auto it = figures.constFind(candidate);
        if (it != figures.constEnd())
            return &*it;
        if (parts.isEmpty())
            return nullptr;
        parts.removeLast();
    }
}

// Evaluates "key op number"; `value` gives the key's value.
bool meets(const QString &condition, const std::function<double(const QString &)> &value, QString *shown)
{
    static const QRegularExpression form(QStringLiteral("^\\s*([A-Za-z0-9_.]+)\\s*(<=|>=|==|<|>)\\s*([-0-9.eE]+)\\s*$"));
    const QRegularExpressionMatch m = form.match(condition);
    if (!m.hasMatch()) {
        *shown = condition + QStringLiteral(" (unreadable)");
        return false;
    }
    const double v = value(m.captured(1));
    const double limit = m.captured(3).toDouble();
    const QString op = m.captured(2);
    const double eps = 1e-9;
    const bool ok = !std::isnan(v)
            && ((op == QLatin1String("<=") && v <= limit + eps) || (op == QLatin1String(">=") && v >= limit - eps)
                || (op == QLatin1String("==") && std::abs(v - limit) <= eps) || (op == QLatin1String("<") && v < limit)
                || (op == QLatin1String(">") && v > limit));
    *shown = condition.trimmed();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: benchsummary result.json...\n");
        return 2;
    }

    QMap<QString, Figure> figures;
    QStringList order;
    QJsonObject firstContext;
    QString scene;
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
        if (firstContext.isEmpty())
            firstContext = context;
        if (scene.isEmpty())
            scene = context.value(QStringLiteral("scene")).toString();
        const QJsonArray benchmarks = document.object().value(QStringLiteral("benchmarks")).toArray();
        for (const QJsonValue &entry : benchmarks) {
            const QJsonObject b = entry.toObject();
            if (b.value(QStringLiteral("run_type")).toString() == QLatin1String("aggregate"))
                continue;
            const QString name = baseName(b.value(QStringLiteral("run_name")).toString(b.value(QStringLiteral("name")).toString()));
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
                continue;
            }
            if (figure.label.isEmpty())
                figure.label = b.value(QStringLiteral("label")).toString();
            figure.times.append(toNanoseconds(b.value(QStringLiteral("real_time")).toDouble(),
                                              b.value(QStringLiteral("time_unit")).toString()));
            for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
                if (!standardKeys.contains(it.key()) && it.value().isDouble())
                    figure.counters[it.key()].append(it.value().toDouble());
            }
        }
    }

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
        if (root.endsWith(QLatin1String("Floor")) && figures.contains(name))
            continue; // shown with the figures measured against it
        if (root != group) {
            group = root;
            out << "\n" << root << "\n";
        }
        QString line = QStringLiteral("  ") + name.section(QLatin1Char('/'), 1).leftJustified(44);
        if (!figure.error.isEmpty()) {
            out << line << " error: " << figure.error << "\n";
            ++errors;
            continue;
        }
        const Figure *floor = floorOf(figure, figures);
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
            if (floor && floor->counters.contains(it.key()))
                counters << QStringLiteral("%1 %2 (floor %3, ratio %4)")
                                    .arg(it.key(), formatValue(v), formatValue(floor->counter(it.key())),
                                         QString::number(v / floor->counter(it.key()), 'f', 3));
            else
                counters << it.key() + QLatin1Char('=') + formatValue(v) + range(it.value());
        }
        if (!floor && counters.isEmpty())
            line += QLatin1Char(' ') + formatTime(figure.time());
        out << line;
        if (!counters.isEmpty())
            out << (floor ? "\n      " : " ") << counters.join(floor ? QStringLiteral("\n      ") : QStringLiteral("  "));
        out << "\n";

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
            missed += ok ? 0 : 1;
            verdicts << shown + (ok ? QStringLiteral(" ok") : QStringLiteral(" MISSED"));
        }
        if (!verdicts.isEmpty())
            out << "      target: " << verdicts.join(QStringLiteral(", ")) << "\n";
    }
    out << "\n" << (targets - missed) << " of " << targets << " targets met";
    if (errors)
        out << "; " << errors << " benchmarks failed";
    out << ".\n";
    return errors ? 1 : 0;
}
