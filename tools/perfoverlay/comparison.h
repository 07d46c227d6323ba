#ifndef PERFOVERLAY_COMPARISON_H
#define PERFOVERLAY_COMPARISON_H

#include "ranktest.h"
#include "runrecord.h"

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QVector>

// Two runs side by side: every statistic both reports hold, how it changed, and whether the
// change stands out of the run-to-run noise that the frames themselves show.
class Comparison
{
public:
    // A family of measurements a distribution test is made on.
    struct Distribution
    {
        QString name;  // renderTime, interval, cpu
        QString label;
        int baseValues = 0; // frames or samples after the warm-up
        int newValues = 0;
        int baseBatches = 0; // 0: the values themselves were tested
        int newBatches = 0;
        RankTest test;
    };

    struct Statistic
    {
        QString name;   // the report's key, "renderTimeMs.p99" or "fps"
        QString label;  // "render time p99"
        QString unit;   // "ms", "%" or empty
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
        double limit = 0;
        bool relative = false;
        int index = -1;        // into statistics(), once resolved
        bool breached = false;
    };

    Comparison(const RunRecord &base, const RunRecord &next, double alpha);

    const QVector<Statistic> &statistics() const { return m_statistics; }
    const QVector<Distribution> &distributions() const { return m_distributions; }

    // Parses "p99>5%,median>3%,renderTimeMs.max>4ms".
    static bool parseThresholds(const QString &text, QVector<Threshold> *thresholds, QString *error);
    // Finds each threshold's statistic and judges it; false with an error for a name that is
    // not in both reports.
    bool apply(QVector<Threshold> *thresholds, QString *error) const;

    QString toText(const QVector<Threshold> &thresholds) const;
    QString toMarkdown(const QVector<Threshold> &thresholds) const;
    QJsonObject toJson(const QVector<Threshold> &thresholds) const;

private:
    void addDistribution(const QString &name, const QString &label, const std::vector<double> &base,
                         const std::vector<double> &next, bool batched);
    void addStatistics();
    void addShares();
    void addStatistic(const QString &name, const QString &label, const QString &unit, const QString &family,
                      double base, double next, bool higherIsWorse);
    QStringList describeRuns(bool markdown) const;
    QStringList describeNoise() const;
    static QString formatValue(double value, const QString &unit);
    static QString formatChange(const Statistic &statistic);
    static QString formatRelative(const Statistic &statistic);
    static QString formatThreshold(const Threshold &threshold, const Statistic &statistic);

    const RunRecord &m_base;
    const RunRecord &m_next;
    double m_alpha;
    QVector<Distribution> m_distributions;
    QVector<Statistic> m_statistics;
};

#endif
