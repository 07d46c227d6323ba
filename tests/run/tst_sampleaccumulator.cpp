// A run's statistics gathered in bounded memory, against the exact ones of every value kept.
#include "sampleaccumulator.h"
#include "samplestatistics.h"

#include <QtTest/QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>

// agreesWithExact gives the same generated values to SampleAccumulator and SampleStatistics and
// compares the results; empty and boundedMemory look at the accumulator alone.
class TestSampleAccumulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void agreesWithExact_data();
    void agreesWithExact();
    void empty();
    void boundedMemory();
};

namespace {

using Values = std::vector<double>;

Values made(const QString &kind, size_t count)
{
    // The fixed seed gives a row the same values on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937_64 random(42);
    Values values;
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (kind == QLatin1String("uniform"))
            values.push_back(std::uniform_real_distribution<double>(1.0, 20.0)(random));
        else if (kind == QLatin1String("long tail"))
            values.push_back(std::lognormal_distribution<double>(1.5, 0.8)(random));
        else if (kind == QLatin1String("two rates"))
            values.push_back(i % 7 ? 16.667 : 33.333);
        else if (kind == QLatin1String("constant"))
            values.push_back(4.25);
        else if (kind == QLatin1String("with zeros"))
            values.push_back(i % 3 ? std::uniform_real_distribution<double>(0.01, 2.0)(random) : 0.0);
        else if (kind == QLatin1String("wide range"))
            values.push_back(std::pow(10.0, std::uniform_real_distribution<double>(-6.0, 6.0)(random)));
    }
    return values;
}

// The mean of the largest `percent` %, from all of them.
double exactTailMean(Values values, double percent)
{
    // Rounded up, so a part of a value counts as a whole one: 1 % of 1001 is 10.01 and takes 11
    // values, 0.1 % of 2 takes 1. `values` must not be empty, or the clamp's upper bound would lie
    // below its lower one.
    const size_t n = std::clamp<size_t>(size_t(std::ceil(percent / 100.0 * double(values.size()))), 1, values.size());
    std::sort(values.begin(), values.end(), std::greater<double>());
    return std::accumulate(values.begin(), values.begin() + long(n), 0.0) / double(n);
}

// The fixed 1e-12 matters when `exact` is 0, where the relative part allows nothing. A NaN makes
// the comparison false and so fails the check.
bool near(double value, double exact, double relative)
{
    return std::abs(value - exact) <= relative * std::abs(exact) + 1e-12;
}

} // namespace

void TestSampleAccumulator::agreesWithExact_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    for (const char *kind : {"uniform", "long tail", "two rates", "constant", "with zeros", "wide range"}) {
        QTest::addRow("%s, 1", kind) << QString::fromLatin1(kind) << 1;
        QTest::addRow("%s, 2", kind) << QString::fromLatin1(kind) << 2;
        QTest::addRow("%s, 1001", kind) << QString::fromLatin1(kind) << 1001;
        QTest::addRow("%s, 100000", kind) << QString::fromLatin1(kind) << 100000;
    }
}

// Count, min, max and mean exact; the median, percentiles and tail means within the stated
// precision of those of the values sorted.
void TestSampleAccumulator::agreesWithExact()
{
    QFETCH(QString, kind);
    QFETCH(int, count);
    // Called before the local `made` below is declared, which hides the function from there on.
    const Values values = made(kind, size_t(count));
    SampleAccumulator accumulator;
    for (const double value : values)
        accumulator.add(value);
    const SampleStatistics exact(values);
    const SampleStatistics made = accumulator.statistics();
    const double precision = SampleAccumulator::relativePrecision;
    QCOMPARE(int(accumulator.count()), count);
    QCOMPARE(made.count, exact.count);
    QCOMPARE(made.min, exact.min);
    QCOMPARE(made.max, exact.max);
    QVERIFY(near(made.mean, exact.mean, 1e-9)); // summed in another order
    QVERIFY2(near(made.median, exact.median, precision), qPrintable(QStringLiteral("%1 %2").arg(made.median).arg(exact.median)));
    QVERIFY2(near(made.p95, exact.p95, precision), qPrintable(QStringLiteral("%1 %2").arg(made.p95).arg(exact.p95)));
    QVERIFY2(near(made.p99, exact.p99, precision), qPrintable(QStringLiteral("%1 %2").arg(made.p99).arg(exact.p99)));
    // At 0.1 % the tail of 1 or 2 values is just the largest; at 100 % it is the mean of them all.
    for (const double percent : {0.1, 1.0, 50.0, 100.0}) {
        const double tail = accumulator.tailMean(percent);
        const double expected = exactTailMean(values, percent);
        QVERIFY2(near(tail, expected, precision), qPrintable(QStringLiteral("%1 %: %2, exactly %3").arg(percent).arg(tail).arg(expected)));
    }
}

void TestSampleAccumulator::empty()
{
    SampleAccumulator accumulator;
    const SampleStatistics statistics = accumulator.statistics();
    QCOMPARE(statistics.count, 0);
    QVERIFY(std::isnan(statistics.median) && std::isnan(statistics.min) && std::isnan(statistics.mean));
    QVERIFY(std::isnan(accumulator.tailMean(1)));
    // A value goes in first so that clear() has something to remove.
    accumulator.add(3);
    accumulator.clear();
    QCOMPARE(accumulator.count(), size_t(0));
    QVERIFY(std::isnan(accumulator.statistics().max));
}

// The buckets stop growing once the values' range is known: ten million frame times take the
// memory that ten thousand do.
void TestSampleAccumulator::boundedMemory()
{
    std::mt19937_64 random(7);
    std::lognormal_distribution<double> times(1.5, 0.8);
    SampleAccumulator accumulator;
    for (int i = 0; i < 10000; ++i)
        accumulator.add(times(random));
    const size_t buckets = accumulator.bucketCount();
    // The generator and distribution carry on from the first loop, so these are further draws. The
    // count stays the same only if the buckets made so far also take the rarer extremes among
    // them.
    for (int i = 0; i < 10000000; ++i)
        accumulator.add(times(random));
    QCOMPARE(accumulator.bucketCount(), buckets);
    // At 4 bytes a bucket, 64 KiB means fewer than 16384 buckets.
    QVERIFY2(buckets * sizeof(std::uint32_t) < 64 * 1024, qPrintable(QString::number(buckets)));
}

QTEST_APPLESS_MAIN(TestSampleAccumulator)
#include "tst_sampleaccumulator.moc"
