/*
 * Reads back what a run left behind, a JSON report and optionally a CSV log with one line per
 * frame, and answers questions about it. load() takes the report through setReport() first,
 * because the report may name the log, and then passes the log to readLog(), which converts times
 * to milliseconds. The accessors look values up in the stored report or filter the stored frames
 * on each call. Failed or absent measurements are held as NaN, which the lists of render times and
 * intervals leave out, and the warm-up length from the report decides where those lists begin.
 */
#include "runrecord.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <cmath>
#include <limits>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The factor to milliseconds of a column named with its unit as suffix.
double unitFactor(const QString &column)
{
    // The factor multiplies the logged number: 1500000 in a column ending in _ns becomes 1.5 ms. A
    // column without a known suffix is taken as milliseconds.
    if (column.endsWith(QLatin1String("_ns")))
        return 1e-6;
    if (column.endsWith(QLatin1String("_us")))
        return 1e-3;
    if (column.endsWith(QLatin1String("_s")) && !column.endsWith(QLatin1String("_ms")))
        return 1e3;
    return 1;
}

} // namespace

// A log passed in `logPath` must be readable, or loading fails. Without one, the log named in the
// report is tried, and its absence is no error. The report is stored before the log is read, so
// `record` may already have changed when this returns false.
bool RunRecord::load(const QString &reportPath, const QString &logPath, RunRecord *record, QString *error)
{
    QFile file(reportPath);
    if (!QFileInfo(reportPath).isFile()) {
        *error = QStringLiteral("cannot read %1: %2").arg(reportPath, QFileInfo::exists(reportPath) ? QStringLiteral("not a file") : QStringLiteral("no such file"));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(reportPath, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1 is not a perfoverlay report: invalid JSON at offset %2 (%3)")
                         .arg(reportPath)
                         .arg(parseError.offset)
                         .arg(parseError.errorString());
        return false;
    }
    // JSON that is valid but not an object, such as an array, gives an empty object here and is
    // turned down by setReport().
    if (!record->setReport(document.object(), reportPath, error))
        return false;

    QString log = logPath;
    if (log.isEmpty()) {
        const QString named = record->m_report.value(QStringLiteral("log")).toString();
        if (named.isEmpty())
            return true;
        // A report moved to another directory together with its log still finds it: for a log
        // named /a/frames.csv and a report in results, this is results/frames.csv. The path as
        // named is tried first.
        const QString beside = QFileInfo(reportPath).dir().filePath(QFileInfo(named).fileName());
        if (QFileInfo(named).isFile()) {
            log = named;
        } else if (QFileInfo(beside).isFile()) {
            log = beside;
        } else {
            // The report is useful without its frames, so loading succeeds and the note tells why
            // there are none.
            record->m_logNote = QStringLiteral("its log %1 is gone").arg(named);
            return true;
        }
    }
    QFile logFile(log);
    if (!QFileInfo(log).isFile() || !logFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(log, QFileInfo::exists(log) ? logFile.errorString() : QStringLiteral("no such file"));
        return false;
    }
    return record->readLog(&logFile, log, error);
}

bool RunRecord::setReport(const QJsonObject &report, const QString &name, QString *error)
{
    // These two fields serve as the mark of a report. They are checked before anything is stored,
    // so a rejected report leaves the record unchanged.
    if (!report.value(QStringLiteral("renderTimeMs")).isObject() || !report.value(QStringLiteral("frames")).isDouble()) {
        *error = QStringLiteral("%1 is not a perfoverlay report: no \"frames\" and \"renderTimeMs\"").arg(name);
        return false;
    }
    m_name = name;
    m_report = report;
    return true;
}

// Finds the columns by their header names, so their order does not matter and unknown ones are
// ignored. An error in any line rejects the whole log, and the message names the line.
bool RunRecord::readLog(QIODevice *device, const QString &name, QString *error)
{
    const QList<QByteArray> header = device->readLine().trimmed().split(',');
    int frameColumn = -1;
    int elapsedColumn = -1;
    int renderColumn = -1;
    int intervalColumn = -1;
    double renderFactor = 1;
    double intervalFactor = 1;
    for (int i = 0; i < header.size(); ++i) {
        const QString column = QString::fromLatin1(header.at(i)).trimmed();
        if (column == QLatin1String("frame")) {
            frameColumn = i;
        } else if (column == QLatin1String("elapsed_ms")) {
            elapsedColumn = i;
        } else if (column.startsWith(QLatin1String("render_time"))) {
            renderColumn = i;
            renderFactor = unitFactor(column);
        } else if (column.contains(QLatin1String("interval"))) {
            intervalColumn = i;
            intervalFactor = unitFactor(column);
        }
    }
    // The interval column is optional; without it the intervals stay NaN and m_hasIntervals is
    // false.
    if (frameColumn < 0 || elapsedColumn < 0 || renderColumn < 0) {
        *error = QStringLiteral("%1 is not a perfoverlay log: its first line has no frame, elapsed_ms and render_time_ns columns").arg(name);
        return false;
    }

    std::vector<Frame> frames;
    int line = 1;
    while (!device->atEnd()) {
        ++line;
        const QByteArray text = device->readLine().trimmed();
        if (text.isEmpty())
            continue;
        const QList<QByteArray> fields = text.split(',');
        // Guarantees that the column indexes taken from the header are valid in this line.
        if (fields.size() != header.size()) {
            *error = QStringLiteral("%1:%2: %3 fields, the header has %4").arg(name).arg(line).arg(fields.size()).arg(header.size());
            return false;
        }
        // Reads one field into `value`. An absent column leaves the caller's default alone, and an
        // empty field becomes NaN. Text such as "nan" or "inf" can convert successfully, so the
        // result must also be finite to be accepted.
        const auto number = [&](int column, double *value) {
            if (column < 0)
                return true;
            const QByteArray field = fields.at(column).trimmed();
            if (field.isEmpty()) {
                *value = notANumber;
                return true;
            }
            bool ok = false;
            *value = field.toDouble(&ok);
            if (!ok || !std::isfinite(*value)) {
                *error = QStringLiteral("%1:%2: \"%3\" is not a number").arg(name).arg(line).arg(QString::fromLatin1(field));
                return false;
            }
            return true;
        };
        Frame frame;
        double number_ = 0;
        double render = 0;
        double interval = notANumber;
        if (!number(frameColumn, &number_) || !number(elapsedColumn, &frame.elapsedMs) || !number(renderColumn, &render)
                || !number(intervalColumn, &interval))
            return false;
        frame.number = int(number_);
        // -1 and 0 are measurements that failed, as the report counts them.
        frame.renderMs = std::isnan(render) || render <= 0 ? notANumber : render * renderFactor;
        // Unlike a render time, an interval of 0 is kept as a measurement; a negative one counts
        // as missing.
        frame.intervalMs = std::isnan(interval) || interval < 0 ? notANumber : interval * intervalFactor;
        frames.push_back(frame);
    }
    // The members are set only after the last line was read, so a faulty log does not leave half
    // its frames behind.
    m_frames = std::move(frames);
    m_hasLog = true;
    m_hasIntervals = intervalColumn >= 0;
    m_logPath = name;
    return true;
}

int RunRecord::warmupFrames() const
{
    // A report without this field gives 0, which means that no frames are skipped.
    return m_report.value(QStringLiteral("warmupFrames")).toInt();
}

QString RunRecord::scene() const
{
    // A program's run has its program where a scene's has its scene.
    const QString scene = m_report.value(QStringLiteral("scene")).toString();
    return QFileInfo(scene.isEmpty() ? m_report.value(QStringLiteral("program")).toString() : scene).fileName();
}

QString RunRecord::method() const
{
    // The first key with a non-empty text wins, so the timer type in force goes before the one
    // merely given as timerType.
    for (const char *key : {"timerTypeInForce", "method", "timerType"}) {
        const QString value = m_report.value(QLatin1String(key)).toString();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString RunRecord::renderLoop() const
{
    return m_report.value(QStringLiteral("renderLoop")).toString();
}

double RunRecord::budgetMs() const
{
    for (const char *key : {"budgetMs", "frameBudgetMs"}) {
        const QJsonValue value = m_report.value(QLatin1String(key));
        if (value.isDouble() && value.toDouble() > 0)
            return value.toDouble();
    }
    // NaN tells a caller that the report has no positive budget; RunPlot then looks at the next
    // run or keeps its default.
    return notANumber;
}

std::vector<double> RunRecord::renderTimes() const
{
    std::vector<double> values;
    // The warm-up is skipped by position in the log, not by the logged frame number. A negative
    // count is raised to 0, since as a size_t it would become huge and skip everything.
    for (size_t i = size_t(std::max(warmupFrames(), 0)); i < m_frames.size(); ++i) {
        if (!std::isnan(m_frames[i].renderMs))
            values.push_back(m_frames[i].renderMs);
    }
    return values;
}

std::vector<double> RunRecord::intervals() const
{
    std::vector<double> values;
    for (size_t i = size_t(std::max(warmupFrames(), 0)); i < m_frames.size(); ++i) {
        if (!std::isnan(m_frames[i].intervalMs))
            values.push_back(m_frames[i].intervalMs);
    }
    return values;
}

std::vector<QPointF> RunRecord::cpuSamples() const
{
    const QJsonObject samples = m_report.value(QStringLiteral("cpuSamples")).toObject();
    const QJsonArray times = samples.value(QStringLiteral("elapsedMs")).toArray();
    const QJsonArray percent = samples.value(QStringLiteral("percent")).toArray();
    std::vector<QPointF> result;
    // The two arrays belong together by index. A pair with a non-number on either side is dropped
    // whole, so the remaining times and percentages still match. Times stay in milliseconds.
    for (int i = 0; i < std::min(times.size(), percent.size()); ++i) {
        if (times.at(i).isDouble() && percent.at(i).isDouble())
            result.emplace_back(times.at(i).toDouble(), percent.at(i).toDouble());
    }
    return result;
}

std::vector<double> RunRecord::cpuAfterWarmup() const
{
    const QJsonObject samples = m_report.value(QStringLiteral("cpuSamples")).toObject();
    const QJsonArray frames = samples.value(QStringLiteral("frameCount")).toArray();
    const QJsonArray percent = samples.value(QStringLiteral("percent")).toArray();
    std::vector<double> result;
    for (int i = 0; i < std::min(frames.size(), percent.size()); ++i) {
        // frameCount places a sample relative to the warm-up: with 10 warm-up frames, a sample at
        // 9 is left out and one at 10 is kept. An entry that is not a number counts as 0.
        if (frames.at(i).toInt() >= warmupFrames() && percent.at(i).isDouble())
            result.push_back(percent.at(i).toDouble());
    }
    return result;
}
