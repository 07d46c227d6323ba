/* A frame counter that belongs to no tool: preloaded into any OpenGL program on X
 * (LD_PRELOAD), it counts the program's glXSwapBuffers calls and what the process spends
 * between them, so that every configuration, the module's and anyone else's, is measured
 * the same way from outside.
 *
 * TVX_SWAPS_OUT=FILE turns it on; TVX_SWAPS_WARMUP and TVX_SWAPS_MEASURE (seconds, 1.5 and 3
 * by default) set the window, counted by the counter's own clock from the process's first
 * swap. When the window ends, a thread of the counter writes one JSON line to FILE (through a
 * temporary file and a rename, so that a reader never sees half of it): frame interval mean
 * and median, the share of intervals within 14-19 ms, frames per second, process CPU per
 * frame (between the window's first and last swap) and per second, minor page faults per
 * frame and voluntary context switches of all threads per second (the wake-ups; the
 * counter's own thread is left out). A process that ends, or is stopped by SIGTERM or SIGINT,
 * before the window is over writes what it has, with "complete":false.
 *
 * Each swap costs one monotonic clock read, one process CPU clock read while in the window,
 * and two stores into buffers allocated and touched at load: nothing is allocated per swap.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#define CAPACITY (1 << 15) /* swaps in one window: 32768, over 30 s at 1000 fps */

typedef void (*SwapFn)(void *display, unsigned long drawable);
typedef void *(*ProcFn)(const unsigned char *name);

struct Usage
{
    int64_t ns; /* when it was read */
    int64_t cpuNs;
    long minorFaults;
    long voluntary; /* all threads */
    long own;       /* the counter's thread */
};

static char outPath[4096];
static int64_t warmupNs = 1500000000;
static int64_t measureNs = 3000000000;

static int64_t swapTimes[CAPACITY];
static int64_t swapCpu[CAPACITY];
static int64_t scratch[CAPACITY];
static atomic_int swapCount;      /* slots taken in the window */
static atomic_llong firstSwapNs;  /* 0 until the first swap */
static atomic_int written;
static atomic_int windowStarted;
static struct Usage atStart;
static char renderer[128];
static pthread_t writer;
static atomic_int writerTid;
static atomic_int swappingPid;

static int64_t nowNs(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* The counter thread's voluntary switches, read from any thread (a signal may stop the
 * window on another), with calls that are safe in a signal handler. */
static long counterSwitches(void)
{
    char path[64];
    char text[2048];
    snprintf(path, sizeof path, "/proc/self/task/%d/status", (int)atomic_load(&writerTid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t size = read(fd, text, sizeof text - 1);
    close(fd);
    if (size <= 0)
        return 0;
    text[size] = 0;
    const char *line = strstr(text, "\nvoluntary_ctxt_switches:");
    return line ? atol(line + strlen("\nvoluntary_ctxt_switches:")) : 0;
}

static void readUsage(struct Usage *u)
{
    struct rusage all;
    getrusage(RUSAGE_SELF, &all);
    u->ns = nowNs(CLOCK_MONOTONIC);
    u->cpuNs = nowNs(CLOCK_PROCESS_CPUTIME_ID);
    u->minorFaults = all.ru_minflt;
    u->voluntary = all.ru_nvcsw;
    u->own = counterSwitches();
}

static int compare(const void *a, const void *b)
{
    const int64_t x = *(const int64_t *)a;
    const int64_t y = *(const int64_t *)b;
    return x < y ? -1 : x > y;
}

static int threadsNamed(const char *prefix)
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    struct dirent *entry;
    while ((entry = readdir(tasks))) {
        if (entry->d_name[0] == '.')
            continue;
        char path[300];
        char name[32] = {0};
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (read(fd, name, sizeof name - 1) > 0 && strncmp(name, prefix, strlen(prefix)) == 0)
            ++count;
        close(fd);
    }
    closedir(tasks);
    return count;
}

/* Writes the result once, `end` being the window's end (or now, when cut short). */
static void writeResult(int complete, int64_t endNs)
{
    /* A process forked after the first swap inherits the clock, not the window. */
    if (getpid() != atomic_load(&swappingPid) || atomic_exchange(&written, 1))
        return;
    struct Usage atEnd;
    readUsage(&atEnd);
    const int64_t first = atomic_load(&firstSwapNs);
    const int64_t windowStart = first + warmupNs;
    int n = atomic_load(&swapCount);
    if (n > CAPACITY)
        n = CAPACITY;
    /* Slots whose store has not landed yet, or past the window, are left out; the window's
     * swaps are copied out, so that a late swap cannot change them while they are read. */
    int frames = 0;
    int64_t cpuFirst = 0, cpuLast = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t t = __atomic_load_n(&swapTimes[i], __ATOMIC_ACQUIRE);
        if (t < windowStart || t > endNs)
            continue;
        cpuLast = __atomic_load_n(&swapCpu[i], __ATOMIC_RELAXED);
        if (!frames)
            cpuFirst = cpuLast;
        scratch[frames++] = t;
    }
    const int started = atomic_load(&windowStarted);
    const double seconds = started ? (double)(endNs - windowStart) / 1e9 : 0;
    const int intervals = frames > 1 ? frames - 1 : 0;
    double mean = 0, median = 0, band = 0, cpuPerFrame = 0;
    if (intervals > 0) {
        mean = (double)(scratch[frames - 1] - scratch[0]) / intervals;
        cpuPerFrame = (double)(cpuLast - cpuFirst) / intervals;
        for (int i = 0; i < intervals; ++i) {
            scratch[i] = scratch[i + 1] - scratch[i];
            band += scratch[i] >= 14000000 && scratch[i] <= 19000000;
        }
        qsort(scratch, (size_t)intervals, sizeof scratch[0], compare);
        median = intervals % 2 ? (double)scratch[intervals / 2]
                               : ((double)scratch[intervals / 2 - 1] + (double)scratch[intervals / 2]) / 2;
        band /= intervals;
    }
    /* Rates over the span between the two readings, which the counter's thread may take a
     * little late on a loaded machine; per frame, as a rate against the frame rate. */
    const double span = started ? (double)(atEnd.ns - atStart.ns) / 1e9 : 0;
    const double fps = seconds > 0 ? frames / seconds : 0;
    const double cpuPerS = span > 0 ? (atEnd.cpuNs - atStart.cpuNs) / span / 1e9 : 0;
    const long faults = started ? atEnd.minorFaults - atStart.minorFaults : 0;
    const double faultsPerS = span > 0 ? faults / span : 0;
    const long wakeups = started ? (atEnd.voluntary - atStart.voluntary) - (atEnd.own - atStart.own) : 0;

    char line[1024];
    const int size = snprintf(line, sizeof line,
            "{\"complete\":%s,\"pid\":%d,\"window_s\":%.6f,\"frames\":%d,\"fps\":%.3f,"
            "\"interval_mean_ms\":%.4f,\"interval_median_ms\":%.4f,\"interval_14_19\":%.4f,"
            "\"cpu_per_frame_ms\":%.4f,\"cpu_per_s\":%.4f,\"faults\":%ld,\"faults_per_frame\":%.2f,"
            "\"wakeups_per_s\":%.2f,\"swaps_total\":%d,\"llvmpipe_threads\":%d,\"gl_renderer\":\"%s\"}\n",
            complete ? "true" : "false", (int)getpid(), seconds, frames, fps,
            mean / 1e6, median / 1e6, band, cpuPerFrame / 1e6, cpuPerS, faults,
            fps > 0 ? faultsPerS / fps : 0, span > 0 ? wakeups / span : 0, n,
            threadsNamed("llvmpipe"), renderer);
    char temporary[4200];
    snprintf(temporary, sizeof temporary, "%s.%d.part", outPath, (int)getpid());
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const int ok = size > 0 && write(fd, line, (size_t)size) == size;
    close(fd);
    if (ok)
        rename(temporary, outPath);
    else
        unlink(temporary);
}

static void sleepUntil(int64_t ns)
{
    struct timespec t = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) != 0) {
    }
}

static void *windowThread(void *unused)
{
    (void)unused;
    atomic_store(&writerTid, (int)gettid());
    const int64_t first = atomic_load(&firstSwapNs);
    sleepUntil(first + warmupNs);
    readUsage(&atStart);
    atomic_store(&windowStarted, 1);
    sleepUntil(first + warmupNs + measureNs);
    writeResult(1, first + warmupNs + measureNs);
    return NULL;
}

static void onSignal(int signal)
{
    if (atomic_load(&firstSwapNs))
        writeResult(0, nowNs(CLOCK_MONOTONIC));
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, NULL);
    raise(signal);
}

__attribute__((constructor)) static void load(void)
{
    const char *out = getenv("TVX_SWAPS_OUT");
    if (!out || !*out || strlen(out) >= sizeof outPath)
        return;
    strcpy(outPath, out);
    const char *warmup = getenv("TVX_SWAPS_WARMUP");
    const char *measure = getenv("TVX_SWAPS_MEASURE");
    if (warmup && *warmup)
        warmupNs = (int64_t)(atof(warmup) * 1e9);
    if (measure && *measure)
        measureNs = (int64_t)(atof(measure) * 1e9);
    /* Touched now, so that the window's page faults are the program's. */
    memset(swapTimes, 0, sizeof swapTimes);
    memset(swapCpu, 0, sizeof swapCpu);
    memset(scratch, 0, sizeof scratch);
    /* Only where the program keeps the default: a program's own handlers stay its own. */
    const int signals[] = {SIGTERM, SIGINT};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        struct sigaction old;
        if (sigaction(signals[i], NULL, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = onSignal;
            sigaction(signals[i], &action, NULL);
        }
    }
}

__attribute__((destructor)) static void unload(void)
{
    if (outPath[0] && atomic_load(&firstSwapNs))
        writeResult(0, nowNs(CLOCK_MONOTONIC));
}

static void count(void)
{
    const int64_t now = nowNs(CLOCK_MONOTONIC);
    int64_t first = atomic_load(&firstSwapNs);
    if (!first) {
        long long expected = 0;
        if (atomic_compare_exchange_strong(&firstSwapNs, &expected, now)) {
            atomic_store(&swappingPid, (int)getpid());
            /* The context being swapped is current: name the renderer it runs on. */
            typedef const unsigned char *(*GetString)(unsigned int);
            GetString getString = (GetString)dlsym(RTLD_DEFAULT, "glGetString");
            const unsigned char *name = getString ? getString(0x1F01 /* GL_RENDERER */) : NULL;
            if (name) {
                size_t j = 0;
                for (size_t i = 0; name[i] && j + 1 < sizeof renderer; ++i)
                    if (name[i] >= ' ' && name[i] != '"' && name[i] != '\\')
                        renderer[j++] = (char)name[i];
            }
            /* The window's thread takes no signal meant for the program. */
            sigset_t all, old;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &old);
            if (pthread_create(&writer, NULL, windowThread, NULL) == 0)
                pthread_detach(writer);
            pthread_sigmask(SIG_SETMASK, &old, NULL);
        }
        return;
    }
    if (now < first + warmupNs || now > first + warmupNs + measureNs || atomic_load(&written))
        return;
    const int slot = atomic_fetch_add(&swapCount, 1);
    if (slot >= CAPACITY)
        return;
    __atomic_store_n(&swapCpu[slot], nowNs(CLOCK_PROCESS_CPUTIME_ID), __ATOMIC_RELAXED);
    __atomic_store_n(&swapTimes[slot], now, __ATOMIC_RELEASE);
}

void glXSwapBuffers(void *display, unsigned long drawable)
{
    static SwapFn real;
    if (!real)
        real = (SwapFn)dlsym(RTLD_NEXT, "glXSwapBuffers");
    if (real)
        real(display, drawable);
    /* After the swap returns, as the program sees its frame done. */
    if (outPath[0])
        count();
}

/* A program that looks the swap up rather than linking it gets this one too. */
static void *lookUp(const char *which, const unsigned char *name)
{
    if (name && strcmp((const char *)name, "glXSwapBuffers") == 0)
        return (void *)glXSwapBuffers;
    ProcFn real = (ProcFn)dlsym(RTLD_NEXT, which);
    return real ? real(name) : NULL;
}

void *glXGetProcAddress(const unsigned char *name)
{
    return lookUp("glXGetProcAddress", name);
}

void *glXGetProcAddressARB(const unsigned char *name)
{
    return lookUp("glXGetProcAddressARB", name);
}
