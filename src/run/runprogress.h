#ifndef PERFOVERLAY_RUNPROGRESS_H
#define PERFOVERLAY_RUNPROGRESS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

class RunMonitor;

// How far a run has come, for a line that follows it live: taken a few times a second, never
// per frame.
struct RunProgress
{
    int frames = 0;
    double elapsedMs = 0;  // since measuring began
    double fps = -1;       // over the last second; -1 without two frames in it
    double medianMs = -1;  // the render time median of those frames; -1 without any

    // What `monitor` has recorded until now.
    static RunProgress of(const RunMonitor &monitor);

    // As the attach plugin tells it to the runner: "FRAMES ELAPSED FPS MEDIAN".
    QByteArray toStatus() const;
    static bool fromStatus(const QByteArray &text, RunProgress *progress);

    // "1234 frames, 20.5 s, 59.8 fps, render median 2.14 ms; Ctrl+C to stop", against the
    // run's limits where it has them (0: none).
    QString line(int frameLimit, int durationMs) const;
};

#endif
