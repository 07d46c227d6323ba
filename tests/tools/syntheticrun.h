#ifndef PERFOVERLAY_SYNTHETICRUN_H
#define PERFOVERLAY_SYNTHETICRUN_H

#include <QtCore/QString>

// A run made up at any length: a report and its log in the current format, consistent as the
// runner writes them, for measuring what reading runs back costs.
class SyntheticRun
{
public:
    int frames = 1000;
    int warmupFrames = 10;
    double renderMs = 4;   // typical render time; each frame's varies around it
    double intervalMs = 1000.0 / 60.0;
    unsigned seed = 1;
    int failedEvery = 10007; // every so many frames a measurement fails (0: none)
    // Each frame's stages in the log and their summaries in the report, as a run under the
    // basic render loop gives them: gui, polish, sync, render, swap and wait.
    bool stages = false;
    // With stages: all eight, as the threaded render loop gives them (animations, and the GUI
    // thread blocked while the scene synchronises).
    bool threaded = false;

    // Writes the log to `logPath` and the report, naming the log, to `reportPath`.
    bool write(const QString &reportPath, const QString &logPath, QString *error) const;
};

#endif
