#ifndef PERFOVERLAY_COMPARISON_H
#define PERFOVERLAY_COMPARISON_H

#include "ranktest.h"
#include "runrecord.h"

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <limits>
#include <vector>

// Two runs side by side: every statistic both reports hold, how it changed, and whether the
// change stands out of the run-to-run noise that the frames themselves show.
class Comparison
{
public:
    // A family of measurements a distribution test is made on.
    struct Distribution
    {
        QString name;  // renderTime, interval, cpu, or a stage's name
        QString label;
        int baseValues = 0; // frames or samples after the warm-up
        int newValues = 0;
        int baseBatches = 0; // 0: the values themselves were tested
        int newBatches = 0;
        RankTest test;
        // The spread of the values tested (batch medians, or the samples), relative to their
        // median and pooled over both runs; NaN when it cannot be told.
        double noise = std::numeric_limits<double>::quiet_NaN();
        double level = std::numeric_limits<double>::quiet_NaN(); // the base's median of them

        // The smallest relative change, in percent, that the test sees at `alpha` in four runs
        // of five; infinity when no change would show with so few values, NaN when unknown.
        double resolution(double alpha) const;
        // About how many frames (or samples) per run the test needs to see a change of
        // `percent`; 0 when more of them would not help, or when it cannot be told.
        int valuesNeeded(double percent, double alpha) const;
    };

    struct Statistic
    {
        QString name;   // the report's key, "renderTimeMs.p99" or "fps"
        QString label;  // "render time p99"
        QString unit;   // "ms", "%", "B" (bytes) or empty
        QString family; // the distribution that decides on noise, or empty
        double base = 0;
        double next = 0;
        bool higherIsWorse = true;
        bool tested = false;      // a distribution test decided
        bool beyondNoise = false; // tested and the frames moved the same way at the level asked for

        double change() const { return next - base; }
        // In percent of the base; NaN when the base is 0 and the value changed.
        double relativeChange() const;
        bool worse() const { return higherIsWorse ? next > base : next < base; }
        QString verdict() const;
    };

    // One "statistic>limit" of --fail-on: the limit is the worsening allowed, in percent of the
    // base or in the statistic's unit.
    struct Threshold
    {
        QString text;
        QString statistic;
        double limit = 0; // in percent, or in the statistic's unit
        bool relative = false;
        bool bytes = false; // the limit was given in bytes (B, kB, MB, GB)
        int index = -1;        // into statistics(), once resolved
        bool breached = false;
        // Worse by more than the limit but within the noise of a test too coarse to see a
        // change of the limit's size: whether it holds is not known.
        bool undecided = false;
        int valuesNeeded = 0;  // with undecided: about how many per run would tell, 0 unknown
        QString valuesName;    // "frames" or "samples"
    };

    // What --fail-on does with an undecided threshold.
    enum class Undecided { Fail, Pass };

    Comparison(const RunRecord &base, const RunRecord &next, double alpha);

    const QVector<Statistic> &statistics() const { return m_statistics; }
    const QVector<Distribution> &distributions() const { return m_distributions; }

    // Parses "p99>5%,median>3%,renderTimeMs.max>4ms,sync.p95>10%"; false with an error for a
    // stage's statistic that compare has no row of.
    static bool parseThresholds(const QString &text, QVector<Threshold> *thresholds, QString *error);
    // Finds each threshold's statistic and judges it; false with an error for a name that is
    // not in both reports.
    bool apply(QVector<Threshold> *thresholds, QString *error) const;
    // Whether the thresholds fail the comparison: one breached, or one undecided when those fail.
    static bool fails(const QVector<Threshold> &thresholds, Undecided undecided);

    // One line for a person: how the median render time changed, and whether beyond the noise.
    QString headline() const;
    // Settings in which the runs differ (render loop, renderer, budget, processors), as
    // "render loop basic -> threaded".
    QStringList differences() const;

    // `colour`: verdicts in terminal colours.
    QString toText(const QVector<Threshold> &thresholds, Undecided undecided, bool colour = false) const;
    QString toMarkdown(const QVector<Threshold> &thresholds, Undecided undecided) const;
    QJsonObject toJson(const QVector<Threshold> &thresholds, Undecided undecided) const;

private:
    // Frames, tested as the medians of their batches.
    void addDistribution(const QString &name, const QString &label, const BatchSummary &base, const BatchSummary &next);
    // Samples that each span many frames, tested themselves.
    void addSamples(const QString &name, const QString &label, const std::vector<double> &base,
                    const std::vector<double> &next);
    void addStatistics();
    void addStages();
    void addMemory();
    void addShares();
    void addStatistic(const QString &name, const QString &label, const QString &unit, const QString &family,
                      double base, double next, bool higherIsWorse);
    QStringList describeRuns(bool markdown) const;
    QStringList describeNoise() const;
    static QString formatValue(double value, const QString &unit);
    static QString formatChange(const Statistic &statistic);
    static QString formatRelative(const Statistic &statistic);
    static QString formatThreshold(const Threshold &threshold, const Statistic &statistic, Undecided undecided);
    const Distribution *distributionOf(const Statistic &statistic) const;

    const RunRecord &m_base;
    const RunRecord &m_next;
    double m_alpha;
    QVector<Distribution> m_distributions;
    QVector<Statistic> m_statistics;
};

#endif
