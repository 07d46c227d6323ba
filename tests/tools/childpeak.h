#ifndef PERFOVERLAY_CHILDPEAK_H
#define PERFOVERLAY_CHILDPEAK_H

#include <string>
#include <vector>

// A program run to its end, its standard output thrown away, with what it took: its wall time
// and the peak of its own resident set (read as it exits, so that nothing of its parent counts).
struct ChildPeak
{
    bool exited = false;
    int exitCode = -1;
    double seconds = 0;
    double peakBytes = 0;

    // `arguments` begins with the program's path.
    static ChildPeak run(const std::vector<std::string> &arguments);
};

#endif
