#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>

namespace {

// Frames or milliseconds of one run: a short one by default, the long one with TVX_LONG_RUN=1.
struct Bound
{
    int frames;
    int milliseconds;
};

Bound runBound()
{
    if (qEnvironmentVariableIntValue("TVX_LONG_RUN") == 1)
        return {100000, 180000};
    return {1000, 60000};
}

// The runner keeps one record per measured frame and one time per swap, and the rest may
// settle by a few pages.
constexpr qint64 bytesPerFrameRecord = 24 + 8;
constexpr qint64 slackBytes = 8 * 1024 * 1024;

// The resident set of a process, from /proc; -1 once it is gone.
qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

struct Sample
{
    qint64 elapsedMs;
    qint64 bytes;
};

} // namespace

class tst_LongRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoScene();
};

// The runner shows the demo scene with the overlay for many frames: its resident memory does
// not grow after the warm-up beyond the runner's own per-frame record, and it measures every
// frame that Qt renders (Qt's render timing log counts those).
void tst_LongRun::demoScene()
{
    const Bound bound = runBound();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportFile = dir.filePath(QStringLiteral("report.json"));

    QProcess runner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QSG_RENDER_TIMING"), QStringLiteral("1"));
    runner.setProcessEnvironment(environment);
    runner.setProcessChannelMode(QProcess::SeparateChannels);
    QByteArray errors;
    connect(&runner, &QProcess::readyReadStandardError, &runner, [&] { errors += runner.readAllStandardError(); });
    runner.start(QStringLiteral(TVX_PERFOVERLAY),
                 {QStringLiteral("--frames"), QString::number(bound.frames),
                  QStringLiteral("--duration"), QString::number(bound.milliseconds),
                  QStringLiteral("--report"), reportFile, QStringLiteral(TVX_DEMO_SCENE)});
    QVERIFY2(runner.waitForStarted(), qPrintable(runner.errorString()));

    // Sampled every quarter of a second while the runner runs.
    QVector<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    while (!runner.waitForFinished(250)) {
        QVERIFY2(!clock.hasExpired(bound.milliseconds + 60000), "the runner keeps to its bound");
        const qint64 bytes = residentBytes(runner.processId());
        if (bytes > 0)
            samples.append({clock.elapsed(), bytes});
    }
    errors += runner.readAllStandardError();
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QVERIFY2(runner.exitCode() == 0, errors.right(4000).constData());

    QFile file(reportFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    const int measured = report.value(QStringLiteral("frames")).toInt(-1);
    const int rendered = int(errors.count("Frame rendered with"));
    qInfo("%d frames measured, %d rendered, in %.1f s", measured, rendered,
          report.value(QStringLiteral("durationMs")).toDouble() / 1000.0);
    QVERIFY(measured > 0);
    QCOMPARE(report.value(QStringLiteral("failedFrames")).toInt(-1), 0);
    // The runner starts measuring with its first frame and stops at its last; under a threaded
    // render loop a frame or two render around those.
    QVERIFY2(rendered >= measured && rendered <= measured + 4,
             qPrintable(QStringLiteral("%1 frames rendered, %2 measured").arg(rendered).arg(measured)));

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the resident memory of a sanitized process grows with the sanitizer's own bookkeeping");
#endif
    // After the first third of the run (shaders compiled, caches filled), memory stays put.
    QVERIFY2(samples.size() >= 9, "enough samples of the resident memory");
    const qint64 warmedUp = samples.last().elapsedMs / 3;
    const auto settled = std::find_if(samples.cbegin(), samples.cend(), [warmedUp](const Sample &s) { return s.elapsedMs >= warmedUp; });
    QVERIFY(samples.cend() - settled >= 6);
    const qint64 atWarmUp = std::max({settled[0].bytes, settled[1].bytes, settled[2].bytes});
    const qint64 atEnd = std::max({samples.cend()[-1].bytes, samples.cend()[-2].bytes, samples.cend()[-3].bytes});
    const qint64 allowed = bytesPerFrameRecord * measured + slackBytes;
    qInfo("resident memory: %lld KiB at start, %lld KiB after warm-up, %lld KiB at the end",
          samples.first().bytes / 1024, atWarmUp / 1024, atEnd / 1024);
    QVERIFY2(atEnd - atWarmUp <= allowed,
             qPrintable(QStringLiteral("resident memory grew by %1 KiB after warm-up; %2 KiB allowed")
                                .arg((atEnd - atWarmUp) / 1024).arg(allowed / 1024)));
}

QTEST_GUILESS_MAIN(tst_LongRun)

#include "tst_longrun.moc"
