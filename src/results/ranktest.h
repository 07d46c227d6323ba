#ifndef PERFOVERLAY_RANKTEST_H
#define PERFOVERLAY_RANKTEST_H

#include <vector>

// The Mann-Whitney U test of two samples: does one tend to hold larger values than the other?
// Two-sided, by the normal approximation with the tie and continuity corrections.
struct RankTest
{
    int baseCount = 0;
    int newCount = 0;
    double u = 0;             // pairs (base, new) with the new value larger, ties counting half
    double superiority = 0.5; // u / (baseCount * newCount): 0.5 when neither tends to be larger
    double z = 0;             // > 0: the new sample tends to be larger
    double p = 1;             // two-sided
    bool valid = false;       // both samples hold at least two values

    static RankTest compute(const std::vector<double> &base, const std::vector<double> &next);

    // The medians of `batches` consecutive runs of `values`, as equal in length as can be.
    // Frames of one run are not independent: a loaded machine slows whole stretches of them.
    // Batch medians are close to independent, and their spread holds that slow noise.
    static std::vector<double> batchMedians(const std::vector<double> &values, int batches);
};

#endif
