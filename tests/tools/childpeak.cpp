/*
 * Runs a program to its end under ptrace and gives back its wall time, exit code and peak resident
 * set. The forked child asks to be traced and execs; the parent loops on waitpid, turns on the
 * exit stop at the first SIGTRAP, reads the peak from /proc at that exit stop, and lets the child
 * go on after each stop. If the fork fails, the defaults come back: not exited, code -1.
 */
#include "childpeak.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now()
{
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The process's VmHWM in bytes, 0 when it cannot be read.
double highWaterMark(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE *file = std::fopen(path, "r");
    if (!file)
        return 0;
    char line[256];
    double kilobytes = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kilobytes = std::strtod(line + 6, nullptr);
    }
    std::fclose(file);
    return kilobytes * 1024;
}

} // namespace

ChildPeak ChildPeak::run(const std::vector<std::string> &arguments)
{
    ChildPeak result;
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const double start = now();
    // The peak is read where the child stops on its way out, before its memory is gone: the
    // kernel's own count (getrusage) would include the parent's, shared until exec.
    const pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    bool optionsSet = false;
    while (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (!WIFSTOPPED(status))
            continue;
        int signal = 0;
        // A traced process stops with SIGTRAP once its exec succeeds. Options can be set only
        // while it is stopped, so this is the first chance.
        if (!optionsSet && WSTOPSIG(status) == SIGTRAP) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            optionsSet = true;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            result.peakBytes = highWaterMark(pid);
        } else if (WSTOPSIG(status) != SIGTRAP) {
            // Any other signal was meant for the child and is handed on by PTRACE_CONT; a 0 there
            // would swallow it.
            signal = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(long(signal)));
    }
    result.seconds = now() - start;
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}
