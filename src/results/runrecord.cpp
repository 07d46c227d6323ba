/*
 * Loads one run from its JSON report and, where there is one, the log of its frames, and answers
 * questions about both. load() has setReport() check the report's numbers, finds the log, lets
 * readLog() parse it and checkLog() compare the two. The report has to be set before the log is
 * read, because the warm-up, the expected number of frames and the stages' medians come from it.
 * The columns hold the frames from the first one on, and the accessors leave the warm-up out when
 * they hand out views.
 */
#include "runrecord.h"

#include "reportformat.h"
#include "samplestatistics.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>

using namespace ReportFormat;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// Beyond any time in ms, count or percentage a run gives; what lies within is safe to compute with.
constexpr double largestNumber = 1e15;
// Counts are read back with QJsonValue::toInt(), which gives its default for a number an int
// cannot hold, so larger ones are turned down beforehand.
constexpr double largestWhole = std::numeric_limits<int>::max();

// The factor to milliseconds of a column named with its unit as suffix.
double unitFactor(const QString &column)
{
    if (column.endsWith(QLatin1String("_ns")))
        return 1e-6;
    if (column.endsWith(QLatin1String("_us")))
        return 1e-3;
    if (column.endsWith(QLatin1String("_s")) && !column.endsWith(QLatin1String("_ms")))
        return 1e3;
    // A name ending in _ms and a name with no unit known here both count as milliseconds; under
    // _us, a field of 16700 becomes 16.7 ms.
    return 1;
}

// A column's name without its unit: "render_time_ns" -> "render_time".
QString withoutUnit(const QString &column)
{
    for (const char *unit : {"_ns", "_us", "_ms", "_s"}) {
        if (column.endsWith(QLatin1String(unit)))
            return column.left(column.size() - int(qstrlen(unit)));
    }
    return column;
}

// As QByteArray::trimmed() counts it.
bool isSpace(char c)
{
    // The range covers tab, line feed, vertical tab, form feed and carriage return, the last being
    // what a CRLF line end leaves in front of the newline.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A plain number from its digits read as one integer, `decimals` of them after the point (-1
// without one).
double plainValue(uint64_t mantissa, int decimals, bool negative)
{
    // Both callers refuse more than 15 digits, so `decimals` cannot run past the table. These
    // powers are exact as doubles.
    static const double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // 12.5 arrives as 125 with one decimal and becomes 125 / 10. Multiplying by 0.1 would round
    // twice, as 0.1 is no exact double.
    const double magnitude = decimals > 0 ? double(mantissa) / powers[decimals] : double(mantissa);
    return negative ? -magnitude : magnitude;
}

// Digits, or digits, a point and digits: the numbers a log is made of, read exactly as
// QByteArray::toDouble() reads them (both parts are exact doubles, so their quotient is
// rounded once, correctly). False for any other form, which is left to it.
bool parsePlainNumber(const char *first, const char *last, double *value)
{
    // Reads the first character unchecked, so the field must not be empty; readField() has dealt
    // with empty ones before it calls.
    const bool negative = *first == '-';
    first += negative;
    uint64_t mantissa = 0;
    int digits = 0;
    int decimals = -1;
    for (const char *p = first; p != last; ++p) {
        if (*p >= '0' && *p <= '9') {
            mantissa = mantissa * 10 + uint64_t(*p - '0');
            ++digits;
            if (decimals >= 0)
                ++decimals;
        } else if (*p == '.' && decimals < 0 && p != first && p + 1 != last) {
            decimals = 0;
        } else {
            return false;
        }
    }
    // A long run of digits may have wrapped the mantissa, and a whole number is sure to be exact
    // in a double only up to 2^53, about 9e15; 15 digits stay below both limits. A lone minus sign
    // ends here with no digits.
    if (digits == 0 || digits > 15)
        return false;
    *value = plainValue(mantissa, decimals, negative);
    return true;
}

// The field at `*cursor`, up to the next comma or `last`, when it is empty (NaN) or a plain
// number, as parsePlainNumber() reads it, with `*cursor` moved to its end; false for any other.
bool readPlainField(const char **cursor, const char *last, double *value)
{
    const char *p = *cursor;
    if (p == last || *p == ',') {
        *value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const bool negative = *p == '-';
    p += negative;
    const char *first = p;
    uint64_t mantissa = 0;
    // As unsigned, a character below '0' becomes a huge number, so one comparison tests both ends
    // of the digits.
    while (p != last && unsigned(*p - '0') < 10)
        mantissa = mantissa * 10 + uint64_t(*p++ - '0');
    const char *point = p;
    int decimals = -1;
    if (p != last && *p == '.' && p != first) {
        ++p;
        while (p != last && unsigned(*p - '0') < 10)
            mantissa = mantissa * 10 + uint64_t(*p++ - '0');
        decimals = int(p - point - 1);
        if (decimals == 0)
            return false;
    }
    const long digits = long(point - first) + std::max(decimals, 0);
    // Spaces, an exponent or letters stop the scan short of the comma and end here. `*cursor` has
    // not moved yet, so the caller can read the same field again the slower way.
    if ((p != last && *p != ',') || digits == 0 || digits > 15)
        return false;
    *value = plainValue(mantissa, decimals, negative);
    *cursor = p;
    return true;
}

// The start of the field after the one at `p`, or null when it is the line's last.
const char *nextField(const char *p, const char *last)
{
    while (p != last && *p != ',')
        ++p;
    // A comma at the very end of the line gives `last`, the start of an empty field, not null.
    return p == last ? nullptr : p + 1;
}

// A field as a log's reader takes it: trimmed, NaN when empty; false when it is no number.
bool readField(const char *first, const char *last, double *value)
{
    while (first != last && isSpace(*first))
        ++first;
    while (last != first && isSpace(last[-1]))
        --last;
    if (first == last) {
        *value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    bool ok = parsePlainNumber(first, last, value);
    // Wraps the bytes without copying them, which holds because the array is gone before the block
    // is.
    if (!ok)
        *value = QByteArray::fromRawData(first, int(last - first)).toDouble(&ok);
    return ok && std::isfinite(*value);
}

// Calls `f(first, last)` with each line from the device's position on, trimmed, blank ones
// left out, read in blocks and each parsed where it lies; `*line` counts every line. False as
// soon as `f` is.
template<typename F>
bool forEachLine(QIODevice *device, int *line, F &&f)
{
    // Each round reads behind the unfinished line the last one left over. The pointers given to
    // `f` lead into the buffer and are good only during the call, since the next round moves or
    // reallocates it.
    constexpr qint64 blockSize = 1 << 20;
    QByteArray buffer;
    qint64 kept = 0;
    bool atEnd = false;
    while (!atEnd) {
        // Grows past one block when a single line is longer than that, because the whole of it is
        // then kept.
        buffer.resize(int(kept + blockSize));
        const qint64 read = device->read(buffer.data() + kept, blockSize);
        atEnd = read <= 0;
        const char *data = buffer.constData();
        // A failed read returns -1, which must not pull the end back into the bytes kept.
        const char *end = data + kept + std::max<qint64>(read, 0);
        const char *start = data;
        while (start != end) {
            const char *newline = static_cast<const char *>(std::memchr(start, '\n', size_t(end - start)));
            // An unfinished line waits for the next block. Once a read has brought nothing more,
            // it is taken as it stands, so the last line needs no newline.
            if (!newline && !atEnd)
                break;
            const char *lineEnd = newline ? newline : end;
            // Counted before `f` runs, so that an error raised in it names the line at hand, blank
            // lines included.
            ++*line;
            const char *first = start;
            const char *last = lineEnd;
            while (first != last && isSpace(*first))
                ++first;
            while (last != first && isSpace(last[-1]))
                --last;
            if (first != last && !f(first, last))
                return false;
            start = newline ? newline + 1 : end;
        }
        kept = end - start;
        // The bytes kept may overlap their new place at the front, which memcpy() does not allow.
        std::memmove(buffer.data(), start, size_t(kept));
    }
    return true;
}

bool isWhole(double value)
{
    // NaN fails the comparisons and is not whole, so callers that let an empty field pass test for
    // NaN first.
    return value >= 0 && value <= largestWhole && value == std::floor(value);
}

QString formatNumber(double value)
{
    // The shortest digits that read back as the same double, so a message shows 0.1 and not a long
    // tail of digits.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// These texts spell out largestWhole and largestNumber and have to change along with them.
const char *wholeExpected = "a whole number from 0 to 2147483647";
const char *amountExpected = "a number from 0 to 1e15";
const char *shareExpected = "a number from 0 to 100";

// Each stage of a frame with its column in the log, in the log's order.
const QLatin1String stageNames[RunRecord::stageCount] = {Stage::gui, Stage::polish, Stage::animations, Stage::blocked,
                                                         Stage::sync, Stage::render, Stage::swap, Stage::wait};
// Both tables are indexed by the stage's number, which is also its bit in the masks of stages, so
// an entry moved in one must move in the other.
const QLatin1String stageColumns[RunRecord::stageCount] = {Column::guiNs, Column::polishNs, Column::animationsNs, Column::blockedNs,
                                                           Column::syncNs, Column::renderNs, Column::swapNs, Column::waitNs};

// Checks what the report's readers compute with: every number finite and in its range.
// False with `key` and `expected` set for the first that is not.
class ReportChecker
{
public:
    explicit ReportChecker(const QJsonObject &report)
        : m_report(report)
    {
    }

    // Goes from the narrow ranges to the wide one and stops at the first misfit. A frame count of
    // -1 is caught by the first loop; the last one, which takes -1e15 to 1e15, would let it
    // through.
    bool check()
    {
        for (const QLatin1String key : {Key::frames, Key::warmupFrames, Key::failedFrames, Key::framesOverBudget, Key::longFrames}) {
            // A key the report lacks gives an undefined value, which fits() lets pass, so none of
            // these is required here.
            if (!whole(key, m_report.value(key)))
                return false;
        }
        // Summaries of samples of times and percentages: none below 0.
        for (const QLatin1String key : {Key::renderTimeMs, Key::frameIntervalMs, Key::cpuUsagePercent}) {
            const QJsonObject summary = m_report.value(key).toObject();
            for (auto member = summary.begin(); member != summary.end(); ++member) {
                const QString name = QString(key) + QLatin1Char('.') + member.key();
                // These members are counts and must be whole; the rest of a summary may have
                // fractions.
                const bool counted = member.key() == Summary::count || member.key() == Cpu::samples
                        || member.key() == Cpu::processors;
                if (!(counted ? whole(name, member.value()) : amount(name, member.value())))
                    return false;
            }
        }
        // Each stage's summary, as the render time's.
        const QJsonObject stages = m_report.value(Key::stagesMs).toObject();
        // Goes by the stages the report has, so one whose name is not in stageNames is checked as
        // well.
        for (auto stage = stages.begin(); stage != stages.end(); ++stage) {
            const QJsonObject summary = stage.value().toObject();
            for (auto member = summary.begin(); member != summary.end(); ++member) {
                const QString name = QStringLiteral("%1.%2.%3").arg(Key::stagesMs, stage.key(), member.key());
                if (!(member.key() == Summary::count ? whole(name, member.value()) : amount(name, member.value())))
                    return false;
            }
        }
        const QJsonObject late = m_report.value(Key::lateFrames).toObject();
        if (!whole(QStringLiteral("%1.%2").arg(Key::lateFrames, LateFrames::count), late.value(LateFrames::count))
                || !amount(QStringLiteral("%1.%2").arg(Key::lateFrames, LateFrames::budgetMs), late.value(LateFrames::budgetMs)))
            return false;
        const QJsonObject shares = late.value(LateFrames::share).toObject();
        for (auto share = shares.begin(); share != shares.end(); ++share) {
            if (!number(QStringLiteral("%1.%2.%3").arg(Key::lateFrames, LateFrames::share, share.key()), share.value(), 0, 100, false))
                return false;
        }
        for (const QLatin1String key : {Key::onePercentLowFps, Key::pointOnePercentLowFps}) {
            if (!amount(key, m_report.value(key)))
                return false;
        }
        const QJsonObject resident = m_report.value(Key::residentSet).toObject();
        for (const QLatin1String member : {Memory::start, Memory::end, Memory::peak}) {
            if (!amount(QStringLiteral("%1.%2").arg(Key::residentSet, member), resident.value(member)))
                return false;
        }
        const QJsonObject samples = m_report.value(Key::cpuSamples).toObject();
        for (const QLatin1String member : {CpuSamples::elapsedMs, CpuSamples::frameCount, CpuSamples::percent, CpuSamples::residentBytes}) {
            const QJsonArray values = samples.value(member).toArray();
            const bool counted = member == CpuSamples::frameCount;
            for (int i = 0; i < values.size(); ++i) {
                // Named only when at fault: a long run has hundreds of thousands.
                if (fits(values.at(i), 0, counted ? largestWhole : largestNumber, counted))
                    continue;
                const QString name = QStringLiteral("%1.%2[%3]").arg(Key::cpuSamples, member).arg(i);
                // Checks the value again under its name. It fails as it just did, and this time
                // number() fills in the message.
                return counted ? whole(name, values.at(i)) : amount(name, values.at(i));
            }
        }
        // Then every other number compare may take as a statistic.
        for (auto it = m_report.begin(); it != m_report.end(); ++it) {
            if (!number(it.key(), it.value(), -largestNumber, largestNumber, false))
                return false;
            // Looks one level down and no further; the stages' summaries and the late frames'
            // shares, which lie deeper, have been checked above.
            if (it.value().isObject() && it.key() != Key::cpuSamples) {
                const QJsonObject members = it.value().toObject();
                for (auto member = members.begin(); member != members.end(); ++member) {
                    if (!number(it.key() + QLatin1Char('.') + member.key(), member.value(), -largestNumber, largestNumber, false))
                        return false;
                }
            }
        }
        return true;
    }

    QString key;
    QString value;
    QString expected;

private:
    bool whole(const QString &name, const QJsonValue &value) { return number(name, value, 0, largestWhole, true); }
    bool amount(const QString &name, const QJsonValue &value) { return number(name, value, 0, largestNumber, false); }

    // A value that is not a number is someone else's to judge.
    static bool fits(const QJsonValue &json, double low, double high, bool whole)
    {
        if (!json.isDouble())
            return true;
        // A number here, so the comparison below decides; for a count, 3.5 fails as it differs
        // from its floor.
        const double x = json.toDouble();
        return x >= low && x <= high && (!whole || x == std::floor(x));
    }

    bool number(const QString &name, const QJsonValue &json, double low, double high, bool whole)
    {
        if (fits(json, low, high, whole))
            return true;
        const double x = json.toDouble();
        key = name;
        value = formatNumber(x);
        // The bounds choose the wording: 0 to 100 is a share, another range from 0 an amount, and
        // a range that starts below 0 the widest one.
        if (whole)
            expected = QLatin1String(wholeExpected);
        else if (low == 0 && high == 100)
            expected = QLatin1String(shareExpected);
        else if (low == 0)
            expected = QLatin1String(amountExpected);
        else
            expected = QStringLiteral("a number from -1e15 to 1e15");
        return false;
    }

    // Held by reference, so the report has to outlive the checker, as it does in setReport().
    const QJsonObject &m_report;
};

} // namespace

// A log given in `logPath` has to be readable, or loading fails. One that the report merely names
// may be gone: that leaves a note, and the run loads without frames.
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
    // A document with an array at its top gives an empty object here, which setReport() turns down
    // because the keys it needs are missing.
    if (!record->setReport(document.object(), reportPath, error))
        return false;

    QString log = logPath;
    if (log.isEmpty()) {
        const QString named = record->m_report.value(Key::log).toString();
        // The report names no log, which is no error: the record then has its report alone.
        if (named.isEmpty())
            return true;
        // A report moved together with its log still finds it: with /a/run.csv named in
        // /b/run.json, /a/run.csv is tried first and then /b/run.csv.
        const QString beside = QFileInfo(reportPath).dir().filePath(QFileInfo(named).fileName());
        if (QFileInfo(named).isFile()) {
            log = named;
        } else if (QFileInfo(beside).isFile()) {
            log = beside;
        } else if (QFileInfo::exists(named)) {
            record->m_logNote = QStringLiteral("its log %1 is not a file").arg(named);
            return true;
        } else {
            record->m_logNote = QStringLiteral("its log %1 is gone").arg(named);
            return true;
        }
    }
    QFile logFile(log);
    if (!QFileInfo(log).isFile() || !logFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(log, QFileInfo::exists(log) ? logFile.errorString() : QStringLiteral("no such file"));
        return false;
    }
    // checkLog() needs the frames that readLog() stores. When it fails, the record already holds
    // them, so callers have to go by the result.
    return record->readLog(&logFile, log, error) && record->checkLog(reportPath, error);
}

bool RunRecord::setReport(const QJsonObject &report, const QString &name, QString *error)
{
    // These two keys tell a report from other JSON. checkLog() later compares the log's length
    // with the count of frames.
    if (!report.value(Key::renderTimeMs).isObject() || !report.value(Key::frames).isDouble()) {
        *error = QStringLiteral("%1 is not a perfoverlay report: no \"%2\" and \"%3\"").arg(name, Key::frames, Key::renderTimeMs);
        return false;
    }
    ReportChecker checker(report);
    if (!checker.check()) {
        *error = QStringLiteral("%1 is not a perfoverlay report: \"%2\" is %3 (expected %4)").arg(name, checker.key, checker.value, checker.expected);
        return false;
    }
    // Stored after both checks, so a report that fails leaves the record as it was.
    m_name = name;
    m_report = report;
    return true;
}

// Matches the header to columns, reads the frames in one pass and goes back for the stages whose
// summary could not be finished in it. Which stages are kept and which summarised must be set
// beforehand, as both masks are read here. Results gather in locals, so an error midway leaves the
// record's frames alone.
bool RunRecord::readLog(QIODevice *device, const QString &name, QString *error)
{
    const QList<QByteArray> header = device->readLine().trimmed().split(',');
    // Where the first frame starts, for the second pass to seek back to.
    const qint64 framesStart = device->pos();
    int frameColumn = -1;
    int elapsedColumn = -1;
    int renderColumn = -1;
    int intervalColumn = -1;
    int stageColumn[stageCount];
    double stageFactor[stageCount];
    std::fill(std::begin(stageColumn), std::end(stageColumn), -1);
    std::fill(std::begin(stageFactor), std::end(stageFactor), 1.0);
    double renderFactor = 1;
    double intervalFactor = 1;
    // A stage in neither mask gets no column below, and its fields are then passed over without
    // being parsed.
    const unsigned stagesRead = m_stagesKept | m_stagesSummarised;
    // Columns in other units, and the interval as earlier versions named it, are read too.
    const QString render = withoutUnit(Column::renderTimeNs);
    const QString interval = withoutUnit(Column::intervalNs);
    for (int i = 0; i < header.size(); ++i) {
        const QString column = QString::fromLatin1(header.at(i)).trimmed();
        if (column == Column::frame) {
            frameColumn = i;
        } else if (column == Column::elapsedMs) {
            elapsedColumn = i;
        } else if (withoutUnit(column) == render) {
            renderColumn = i;
            renderFactor = unitFactor(column);
        } else if (withoutUnit(column).endsWith(interval)) {
            intervalColumn = i;
            intervalFactor = unitFactor(column);
        } else {
            for (int stage = 0; stage < stageCount; ++stage) {
                // Names are compared without units, so a stage logged in _us is found too and gets
                // its own factor.
                if (withoutUnit(column) == withoutUnit(stageColumns[stage]) && (stagesRead >> stage & 1)) {
                    stageColumn[stage] = i;
                    stageFactor[stage] = unitFactor(column);
                }
            }
        }
    }
    // The interval and the stages may be missing; without these three columns no frame can be
    // read.
    if (frameColumn < 0 || elapsedColumn < 0 || renderColumn < 0) {
        *error = QStringLiteral("%1 is not a perfoverlay log: its first line has no %2, %3 and %4 columns")
                         .arg(name, Column::frame, Column::elapsedMs, Column::renderTimeNs);
        return false;
    }

    FrameColumn renderTimes;
    FrameColumn intervals;
    // As many frames as the report counts, and no more than the log can hold: no copies while growing.
    const double reported = m_report.value(Key::frames).toDouble();
    size_t expectedFrames = 0;
    if (reported > 0 && !device->isSequential()) {
        // The shortest line with three filled fields, such as "1,2,3" and its newline, takes 6
        // bytes. With 600 bytes left at most 101 frames are reserved, however many the report
        // claims; the one added allows for a last line without a newline. This sizes the
        // reservation and does not limit the frames read.
        expectedFrames = size_t(std::min(reported, double(device->size() - device->pos()) / 6 + 1));
        renderTimes.reserve(expectedFrames);
        if (intervalColumn >= 0)
            intervals.reserve(expectedFrames);
    }
    // A stage summarised holds none of its frames where the device can go back for a second
    // pass, should one be needed; else they are held until the end.
    const bool twoPasses = !device->isSequential();
    // One bit per stage in each mask: its frames stay in memory, it gets a summary, and some frame
    // had a value for it.
    unsigned held = 0;
    unsigned summarised = 0;
    unsigned given = 0;
    // A stage's column is held from its first value on: a stage the run never had costs nothing.
    FrameColumn stages[stageCount];
    BatchSummary summaries[stageCount];
    size_t stagesBefore[stageCount] = {};
    int readStages[stageCount];
    int readCount = 0;
    for (int stage = 0; stage < stageCount; ++stage) {
        if (stageColumn[stage] < 0)
            continue;
        readStages[readCount++] = stage;
        const bool summary = m_stagesSummarised >> stage & 1;
        summarised |= unsigned(summary) << stage;
        // A stage that is kept anyway is summarised from its column afterwards, so it does not
        // call for a second pass.
        held |= unsigned((m_stagesKept >> stage & 1) || (summary && !twoPasses)) << stage;
    }
    // The report's count and median of a stage let one pass summarise it; a report that is
    // not the log's costs the second.
    const QJsonObject stageSummaries = m_report.value(Key::stagesMs).toObject();
    // A report that states no precision is taken as exact, and one that states 0.05 counts as
    // 0.01.
    const double precision = std::clamp(m_report.value(Key::percentilePrecision).toDouble(0.0), 0.0, 0.01);
    for (int stage = 0; stage < stageCount; ++stage) {
        const QJsonObject stageReport = stageSummaries.value(stageNames[stage]).toObject();
        const double count = stageReport.value(Summary::count).toDouble(-1);
        // Only a stage that is not held takes the hint. A report without a count for it gives -1,
        // which fails the test and leaves the summary with nothing to expect.
        if ((summarised & ~held) >> stage & 1 && count >= 0 && count <= largestWhole)
            summaries[stage].expect(size_t(count), stageReport.value(Summary::median).toDouble(notANumber), precision);
    }
    const int warmup = std::max(warmupFrames(), 0);
    double lastFrameMs = notANumber;
    double warmupEndMs = notANumber;

    // What each field is: a stage's index, one of these, or none.
    enum { frameField = stageCount, elapsedField, renderField, intervalField, fieldKinds, skippedField = -1 };
    // One entry per column, so a line can be read left to right by position. A kind is also the
    // slot in `values`: stages use their own index, the other fields follow from stageCount on.
    std::vector<int> kinds(size_t(header.size()), skippedField);
    kinds[size_t(frameColumn)] = frameField;
    kinds[size_t(elapsedColumn)] = elapsedField;
    kinds[size_t(renderColumn)] = renderField;
    if (intervalColumn >= 0)
        kinds[size_t(intervalColumn)] = intervalField;
    for (int k = 0; k < readCount; ++k)
        kinds[size_t(stageColumn[readStages[k]])] = readStages[k];

    int line = 1;
    std::vector<std::pair<const char *, const char *>> fields(size_t(header.size()));
    double values[fieldKinds];
    // Reads a line into `values`, trimmed and not empty: false with the error when it is not a frame.
    const auto readFields = [&](const char *begin, const char *end) {
        size_t count = 0;
        for (const char *field = begin;; ++count) {
            const char *comma = static_cast<const char *>(std::memchr(field, ',', size_t(end - field)));
            const char *fieldEnd = comma ? comma : end;
            // Fields beyond the header's are counted but not stored, so that the error below can
            // give their true number.
            if (count < fields.size())
                fields[count] = {field, fieldEnd};
            if (!comma)
                break;
            field = comma + 1;
        }
        // The break leaves the last field uncounted: "1,2,3" has two commas and comes out of the
        // loop with 2.
        ++count;
        if (count != fields.size()) {
            *error = QStringLiteral("%1:%2: %3 fields, the header has %4").arg(name, QString::number(line), QString::number(count), QString::number(header.size()));
            return false;
        }
        // A field of the column, NaN when empty; false with the error when it is no number or
        // lies outside [low, high] (`factor` times it, in ms, no larger than any time a run gives).
        const auto number = [&](int column, double *value, double low, double factor, bool whole) {
            // The log has no such column; the value stays as the caller set it.
            if (column < 0)
                return true;
            const char *first = fields[size_t(column)].first;
            const char *last = fields[size_t(column)].second;
            const bool read = readField(first, last, value);
            // The field as the error shows it.
            while (first != last && isSpace(*first))
                ++first;
            while (last != first && isSpace(last[-1]))
                --last;
            if (!read) {
                *error = QStringLiteral("%1:%2: \"%3\" is not a number").arg(name, QString::number(line), QString::fromLatin1(first, int(last - first)));
                return false;
            }
            // `low` is in the column's own unit, while the upper limit is in ms: 2e15 passes in a
            // column of ns, where it is 2e9 ms, but not in one of ms.
            if (!std::isnan(*value) && (whole ? !isWhole(*value) : !(*value >= low && std::abs(*value * factor) <= largestNumber))) {
                const QString expected = whole ? QLatin1String(wholeExpected)
                        : low < 0 ? QStringLiteral("-1, for a failed measurement, or a time from 0 to 1e15 ms")
                                  : QStringLiteral("a time from 0 to 1e15 ms");
                *error = QStringLiteral("%1:%2: %3 \"%4\" is out of range (expected %5)")
                                 .arg(name, QString::number(line), QString::fromLatin1(header.at(column).trimmed()),
                                      QString::fromLatin1(first, int(last - first)), expected);
                return false;
            }
            return true;
        };
        // readLine() copies this slot even from a log without an interval column, where no field
        // writes to it.
        values[intervalField] = notANumber;
        if (!number(frameColumn, &values[frameField], 0, 1, true) || !number(elapsedColumn, &values[elapsedField], 0, 1, false)
                || !number(renderColumn, &values[renderField], -1, renderFactor, false)
                || !number(intervalColumn, &values[intervalField], -1, intervalFactor, false))
            return false;
        for (int k = 0; k < readCount; ++k) {
            const int stage = readStages[k];
            if (!number(stageColumn[stage], &values[stage], 0, stageFactor[stage], false))
                return false;
        }
        return true;
    };
    // The same of a line of plain numbers, in one pass over it; false, with nothing said, for
    // any other line or a number out of its range, which readFields() then reads.
    const auto readPlainFields = [&](const char *first, const char *last) {
        // Set here as well, for the same reason as in readFields().
        values[intervalField] = notANumber;
        const char *p = first;
        for (size_t i = 0; i < kinds.size(); ++i) {
            if (i > 0) {
                // The line has ended before the header's columns have; readFields() will then
                // count the fields for the message.
                if (p == last)
                    return false;
                ++p;
            }
            const int kind = kinds[i];
            if (kind == skippedField) {
                // A column nobody asked for may hold text of any form, so it is skipped up to its
                // comma.
                while (p != last && *p != ',')
                    ++p;
            } else if (!readPlainField(&p, last, &values[kind])) {
                return false;
            }
        }
        // Something follows the last column, so the line has too many fields.
        if (p != last)
            return false;
        // Has to be as strict as number(), since a line accepted here is not looked at again.
        // Refusing too much would cost no more than a slower read.
        const auto within = [](double value, double low, double factor) {
            return std::isnan(value) || (value >= low && std::abs(value * factor) <= largestNumber);
        };
        if (!(std::isnan(values[frameField]) || isWhole(values[frameField])) || !within(values[elapsedField], 0, 1)
                || !within(values[renderField], -1, renderFactor) || !within(values[intervalField], -1, intervalFactor))
            return false;
        for (int k = 0; k < readCount; ++k) {
            if (!within(values[readStages[k]], 0, stageFactor[readStages[k]]))
                return false;
        }
        return true;
    };
    const auto readLine = [&](const char *first, const char *last) {
        // A line with spaces around its fields or an exponent fails the quick read and may still
        // pass the second, which also words the error.
        if (!readPlainFields(first, last) && !readFields(first, last))
            return false;
        // Taken before the append, so it is this frame's index, counted from 0.
        const size_t frame = renderTimes.size();
        const double renderTime = values[renderField];
        const double intervalTime = values[intervalField];
        const double elapsedMs = values[elapsedField];
        // -1 and 0 are measurements that failed, as the report counts them.
        renderTimes.append(std::isnan(renderTime) || renderTime <= 0 ? notANumber : renderTime, renderFactor);
        // Unlike a render time, an interval of 0 is kept as a value; below 0 it counts as failed.
        if (intervalColumn >= 0)
            intervals.append(std::isnan(intervalTime) || intervalTime < 0 ? notANumber : intervalTime, intervalFactor);
        for (int k = 0; k < readCount; ++k) {
            const int stage = readStages[k];
            const double time = values[stage];
            if (!std::isnan(time)) {
                // Noted for warm-up frames too, while the summary below starts after them: with a
                // warm-up of 10, frames 0 to 9 are left out.
                given |= 1u << stage;
                if ((summarised >> stage & 1) && frame >= size_t(warmup))
                    summaries[stage].countValue(time, stageFactor[stage]);
            }
            if (!(held >> stage & 1))
                continue;
            FrameColumn &column = stages[stage];
            // Until the stage's first value, frames without one are merely counted, so a stage
            // that has none takes no memory.
            if (column.empty()) {
                if (std::isnan(time)) {
                    ++stagesBefore[stage];
                    continue;
                }
                column.reserve(std::max(expectedFrames, stagesBefore[stage] + 1));
                // Fills in the frames counted so far, so that an index in the column is the
                // frame's number: a first value in frame 500 follows 500 entries of none and lands
                // at index 500.
                for (size_t i = 0; i < stagesBefore[stage]; ++i)
                    column.append(notANumber, 1);
            }
            column.append(time, stageFactor[stage]);
        }
        // Keeps the largest elapsed time, so a line out of order does not set it back; frames
        // without one are passed over.
        if (!std::isnan(elapsedMs))
            lastFrameMs = std::isnan(lastFrameMs) ? elapsedMs : std::max(lastFrameMs, elapsedMs);
        // True once, right after the last warm-up frame: with a warm-up of 10, the tenth frame's
        // elapsed time is taken. With a warm-up of 0 it cannot be true, as the size is already 1
        // here.
        if (int(renderTimes.size()) == warmup)
            warmupEndMs = elapsedMs;
        return true;
    };
    if (!forEachLine(device, &line, readLine))
        return false;

    unsigned streamed = 0;
    for (int k = 0; k < readCount; ++k) {
        const int stage = readStages[k];
        if (!(summarised >> stage & 1))
            continue;
        if (held >> stage & 1) {
            // Replaces what was gathered during the pass with a summary of the held column, again
            // without the warm-up.
            summaries[stage] = BatchSummary(SampleView(stages[stage], size_t(warmup)));
        } else if (!summaries[stage].finish()) {
            // The summary could not be finished from one pass, so its stage is marked to have its
            // values read once more.
            summaries[stage].startSecondPass();
            streamed |= 1u << stage;
        }
    }
    // The second pass: only the fields of the stages still to summarise, each read as before.
    if (streamed) {
        // Holds column numbers, in rising order as the loop below goes through the columns. A line
        // can thus be walked once, left to right, and left after the last column needed.
        int fieldStages[stageCount];
        int streamedCount = 0;
        for (int i = 0; i < int(kinds.size()); ++i) {
            if (kinds[size_t(i)] >= 0 && kinds[size_t(i)] < stageCount && (streamed >> kinds[size_t(i)] & 1))
                fieldStages[streamedCount++] = i;
        }
        size_t frame = 0;
        int again = 1;
        const auto readStagesAgain = [&](const char *first, const char *last) {
            // Warm-up frames are skipped but counted, since the total is compared with the first
            // pass below.
            if (frame++ < size_t(warmup))
                return true;
            const char *field = first;
            int column = 0;
            for (int k = 0; k < streamedCount; ++k) {
                // Goes on from the field read last. For columns 4 and 6 it takes four steps from
                // the line's start and then two more.
                for (; field && column < fieldStages[k]; ++column)
                    field = nextField(field, last);
                // The line has fewer fields than the header, which the first pass would have
                // refused, so the log is no longer the same.
                if (!field)
                    return false;
                const char *fieldEnd = field;
                double time;
                if (!readPlainField(&fieldEnd, last, &time)) {
                    fieldEnd = nextField(field, last);
                    // nextField() points behind the comma, so one less is the field's end; null
                    // means that the field runs to the end of the line.
                    if (!readField(field, fieldEnd ? fieldEnd - 1 : last, &time))
                        return false;
                }
                const int stage = kinds[size_t(fieldStages[k])];
                if (!std::isnan(time))
                    summaries[stage].addValue(time, stageFactor[stage]);
            }
            return true;
        };
        // Blank lines are left out in both passes, so an unchanged log gives the same number of
        // frames again.
        bool same = device->seek(framesStart) && forEachLine(device, &again, readStagesAgain) && frame == renderTimes.size();
        for (int stage = 0; stage < stageCount; ++stage) {
            // finish() stands first so that it is called for each streamed stage even when `same`
            // is already false.
            if (streamed >> stage & 1)
                same = summaries[stage].finish() && same;
        }
        if (!same) {
            *error = QStringLiteral("%1 changed while it was read").arg(name);
            return false;
        }
    }

    renderTimes.shrinkToFit();
    intervals.shrinkToFit();
    // No error is returned from here on, so the record's frames and what goes with them are
    // replaced together.
    m_renderMs = std::move(renderTimes);
    m_intervalMs = std::move(intervals);
    for (int stage = 0; stage < stageCount; ++stage) {
        // A stage held just to be summarised, as from a device that cannot seek, gives up its
        // frames here.
        if (!(m_stagesKept >> stage & 1))
            stages[stage] = FrameColumn();
        stages[stage].shrinkToFit();
        m_stageMs[stage] = std::move(stages[stage]);
        m_stageSummaries[stage] = std::move(summaries[stage]);
    }
    m_stagesGiven = given;
    m_stagesSummarisedRead = summarised;
    m_lastFrameMs = lastFrameMs;
    // Without a warm-up it ends at the start, 0. Otherwise this is NaN when the log has fewer
    // frames than the warm-up, or when the last warm-up frame has no elapsed time.
    m_warmupEndMs = warmup == 0 ? 0 : warmupEndMs;
    m_hasLog = true;
    m_hasIntervals = intervalColumn >= 0;
    m_logPath = name;
    return true;
}

// Tells whether log and report belong together: first by the number of frames, then by making the
// report's statistics again from the times after the warm-up.
bool RunRecord::checkLog(const QString &reportName, QString *error) const
{
    const int frames = m_report.value(Key::frames).toInt();
    if (frameCount() != frames) {
        *error = QStringLiteral("%1 is not the log of %2: it has %3 frames, the report %4")
                         .arg(m_logPath, reportName).arg(frameCount()).arg(frames);
        return false;
    }
    // The report's statistics, made again from the frames; its numbers are written to the full.
    // Earlier versions counted some frames differently: their statistics stand as written.
    if (m_report.value(Key::formatVersion).toDouble() < ReportFormat::version)
        return true;
    // The median and percentiles are within the precision the report states (exact without it).
    const double precision = std::clamp(m_report.value(Key::percentilePrecision).toDouble(0.0), 0.0, 0.01);
    const auto agrees = [&](QLatin1String key, const SampleView &values) {
        const QJsonObject reported = m_report.value(key).toObject();
        const SampleStatistics made = values.statistics();
        const std::tuple<QLatin1String, double, double> statistics[] = {
            {Summary::count, made.count, 0.0}, {Summary::min, made.min, 0.0}, {Summary::median, made.median, precision},
            {Summary::p95, made.p95, precision}, {Summary::p99, made.p99, precision}, {Summary::max, made.max, 0.0},
            {Summary::mean, made.mean, 0.0}};
        for (const auto &[name, expected, relative] : statistics) {
            const QJsonValue value = reported.value(name);
            // A statistic the report does not give cannot disagree, so it is passed over.
            if (!value.isDouble())
                continue;
            const double difference = std::abs(value.toDouble() - expected);
            // With a precision of 0.001, a median of 20 ms may differ by just over 0.02: a
            // reported 20.02 agrees, 20.03 does not. The largest value, held to 0, may differ by
            // about 1e-6. Negating the comparison makes a NaN difference count as a mismatch.
            if (!(difference <= 1e-6 + (1e-9 + relative) * std::abs(expected))) {
                *error = QStringLiteral("%1 is not the log of %2: its frames give %3.%4 %5, the report %6")
                                 .arg(m_logPath, reportName, key, name, formatNumber(expected), formatNumber(value.toDouble()));
                return false;
            }
        }
        return true;
    };
    // Intervals are compared only if the log has their column, since without it there is nothing
    // to make them from.
    return agrees(Key::renderTimeMs, renderTimes()) && (!m_hasIntervals || agrees(Key::frameIntervalMs, intervals()));
}

int RunRecord::warmupFrames() const
{
    // 0 when the report gives none, so that its frames then count from the first one on.
    return m_report.value(Key::warmupFrames).toInt();
}

QString RunRecord::scene() const
{
    // Reports of earlier versions name a scene's run's scene, a program's its program.
    for (const QLatin1String key : {Key::target, Legacy::scene, Legacy::program}) {
        const QString target = m_report.value(key).toString();
        // Drops the directories, so the same scene run from two places has one name: /a/main.qml
        // and /b/main.qml both give main.qml.
        if (!target.isEmpty())
            return QFileInfo(target).fileName();
    }
    return QString();
}

QString RunRecord::method() const
{
    // The first key with a text that is not empty wins, so timerType answers only when the other
    // two are missing or empty.
    for (const QLatin1String key : {Key::timerTypeInForce, Legacy::method, Key::timerType}) {
        const QString value = m_report.value(key).toString();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString RunRecord::renderLoop() const
{
    return m_report.value(Key::renderLoop).toString();
}

bool RunRecord::continuous() const
{
    // A report that does not say counts as continuous.
    return m_report.value(Key::continuous).toBool(true);
}

double RunRecord::budgetMs() const
{
    for (const QLatin1String key : {Legacy::budgetMs, Key::frameBudgetMs}) {
        const QJsonValue value = m_report.value(key);
        // A budget of 0 or less passes the report's check but counts as none here, and the next
        // key is tried.
        if (value.isDouble() && value.toDouble() > 0)
            return value.toDouble();
    }
    // Callers have to test for NaN before they compute with the budget.
    return notANumber;
}

SampleView RunRecord::renderTimes() const
{
    // The warm-up's length is also the index of the first frame after it. A negative one would
    // turn into a huge size_t, so it is raised to 0.
    return SampleView(m_renderMs, size_t(std::max(warmupFrames(), 0)));
}

SampleView RunRecord::intervals() const
{
    return SampleView(m_intervalMs, size_t(std::max(warmupFrames(), 0)));
}

SampleView RunRecord::stageTimes(int stage) const
{
    // `stage` must lie from 0 to stageCount - 1, as it is not checked here. A stage that was read
    // but not kept has an empty column.
    return SampleView(m_stageMs[stage], size_t(std::max(warmupFrames(), 0)));
}

BatchSummary RunRecord::stageSummary(int stage) const
{
    // Goes by the mask the last readLog() stored, since the request may have changed after that. A
    // stage outside it is summarised on the spot from the frames kept.
    return m_stagesSummarisedRead >> stage & 1 ? m_stageSummaries[stage] : BatchSummary(stageTimes(stage));
}

QLatin1String RunRecord::stageName(int stage)
{
    return stageNames[stage];
}

int RunRecord::stageIndex(const QString &name)
{
    for (int stage = 0; stage < stageCount; ++stage) {
        if (name == stageNames[stage])
            return stage;
    }
    // No stage has this name; the result must be tested before it is used as an index.
    return -1;
}

std::vector<QPointF> RunRecord::cpuSamples() const
{
    const QJsonObject samples = m_report.value(Key::cpuSamples).toObject();
    const QJsonArray times = samples.value(CpuSamples::elapsedMs).toArray();
    const QJsonArray percent = samples.value(CpuSamples::percent).toArray();
    std::vector<QPointF> result;
    // Times and percentages belong together by position, so pairing stops at the shorter array.
    for (int i = 0; i < std::min(times.size(), percent.size()); ++i) {
        // An entry that is no number, such as null, drops its pair, so the result may be shorter
        // than the arrays.
        if (times.at(i).isDouble() && percent.at(i).isDouble())
            result.emplace_back(times.at(i).toDouble(), percent.at(i).toDouble());
    }
    return result;
}

std::vector<double> RunRecord::cpuAfterWarmup() const
{
    const QJsonObject samples = m_report.value(Key::cpuSamples).toObject();
    const QJsonArray frames = samples.value(CpuSamples::frameCount).toArray();
    const QJsonArray percent = samples.value(CpuSamples::percent).toArray();
    std::vector<double> result;
    for (int i = 0; i < std::min(frames.size(), percent.size()); ++i) {
        // A sample counts by the frames drawn when it was taken: with a warm-up of 10, samples at
        // 4 and 9 frames are left out and one at 15 is used. An entry that is no number reads as 0
        // frames.
        if (frames.at(i).toInt() >= warmupFrames() && percent.at(i).isDouble())
            result.push_back(percent.at(i).toDouble());
    }
    return result;
}

std::vector<QPointF> RunRecord::residentSamples() const
{
    // Memory is sampled along with the CPU usage and shares its times. The y values stay in bytes,
    // and a report without them gives an empty result.
    const QJsonObject samples = m_report.value(Key::cpuSamples).toObject();
    const QJsonArray times = samples.value(CpuSamples::elapsedMs).toArray();
    const QJsonArray bytes = samples.value(CpuSamples::residentBytes).toArray();
    std::vector<QPointF> result;
    for (int i = 0; i < std::min(times.size(), bytes.size()); ++i) {
        if (times.at(i).isDouble() && bytes.at(i).isDouble())
            result.emplace_back(times.at(i).toDouble(), bytes.at(i).toDouble());
    }
    return result;
}
