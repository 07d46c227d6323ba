#ifndef PERFOVERLAY_RUNPLOT_H
#define PERFOVERLAY_RUNPLOT_H

#include "runrecord.h"

#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <QtGui/QColor>
#include <QtGui/QImage>

class QIODevice;
class QPainter;

// Pictures of one run, or of two overlaid: the frame timeline (render time and frame interval
// per frame, the budget line, the warm-up shaded), for each run whose log has them the stages of
// each frame stacked, a histogram of the render times after the warm-up, the CPU usage over time
// and, where the reports give it, the resident set. Where a panel has fewer pixel columns than
// values, each column shows its values' range and median (stages: each stage's median), so that
// its cost and size stay bounded.
class RunPlot
{
public:
    // A panel's drawing area in pixels and the value range it spans; y grows upwards.
    struct Panel
    {
        QRectF area;
        double xMin = 0;
        double xMax = 1;
        double yMin = 0;
        double yMax = 1;
        QPointF map(double x, double y) const;
    };

    // `runs` (one or two) must outlive the plot; `names` label them in the legend.
    RunPlot(const QVector<const RunRecord *> &runs, const QStringList &names);

    QSize size() const;
    // Frame numbers across, ms up.
    const Panel &timeline() const { return m_timeline; }
    // Render time in ms across, share of the frames in % up, in bins of binWidthMs().
    const Panel &histogram() const { return m_histogram; }
    double binWidthMs() const;
    // The frames of `run` after the warm-up beyond the histogram's axis, drawn as one bar right
    // of it; the axis ends at the 99.5th percentile (or three times the 95th, if lower).
    int framesBeyondAxis(int run) const { return m_beyond.value(run); }
    QRectF beyondArea(int run) const;
    // Seconds since the run started across, % up.
    const Panel &cpu() const { return m_cpu; }
    // Frame numbers across as in the timeline, ms up: the stages of `run`'s frames stacked, in
    // the order of stackedStages(); an empty area for a run whose log has no stages.
    const Panel &stages(int run) const { return m_stages.at(run); }
    // The stages a frame's work is made of (RunRecord's indices), bottom to top: the GUI
    // thread's work and polish, sync, render and swap.
    static QVector<int> stackedStages();
    // Those as RunRecord::setStagesKept() takes them: all a plot reads of a log's stages.
    static unsigned stagesDrawn();
    // Seconds across, MB up; an empty area when no report gives the resident set.
    const Panel &resident() const { return m_resident; }
    // The budget the line is drawn at: the reports', else one frame at 60 Hz.
    double budgetMs() const { return m_budgetMs; }

    static QColor renderTimeColor(int run);
    static QColor intervalColor(int run);
    static QColor budgetColor() { return QColor(0xff, 0x95, 0x00); }
    static QColor warmupColor() { return QColor(0xe4, 0xe4, 0xe4); }
    static QColor stageColor(int stage);

    void paint(QPainter *painter) const;
    QImage image() const;

    // Writes PNG or SVG, as the suffix of `path` says, whole or not at all.
    bool write(const QString &path, QString *error) const;
    // Writes it into `device` in the format `path`'s suffix names.
    bool write(QIODevice *device, const QString &path, QString *error) const;
    // Empty if `path` names a format this can write, else the error to print.
    static QString checkFormat(const QString &path);

private:
    void paintTimeline(QPainter *painter) const;
    void paintHistogram(QPainter *painter) const;
    void paintCpu(QPainter *painter) const;
    void paintStages(QPainter *painter, int run) const;
    void paintResident(QPainter *painter) const;
    // Shades the warm-up of every run in a panel of seconds across.
    void paintWarmupSeconds(QPainter *painter, const Panel &panel) const;
    void paintLegend(QPainter *painter) const;
    static void paintAxes(QPainter *painter, const Panel &panel, const QString &xLabel, const QString &yLabel);

    QVector<const RunRecord *> m_runs;
    QStringList m_names;
    double m_budgetMs;
    Panel m_timeline;
    Panel m_histogram;
    QVector<QVector<int>> m_bins; // each run's frames in each bin
    QVector<int> m_beyond;
    QVector<double> m_renderMax;
    Panel m_cpu;
    QVector<Panel> m_stages;
    Panel m_resident;
    int m_height = 860;
};

#endif
