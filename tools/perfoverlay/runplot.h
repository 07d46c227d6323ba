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
// per frame, the budget line, the warm-up shaded), a histogram of the render times after the
// warm-up, and the CPU usage over time.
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

    QSize size() const { return QSize(1200, 860); }
    // Frame numbers across, ms up.
    const Panel &timeline() const { return m_timeline; }
    // Render time in ms across, share of the frames in % up, in bins of binWidthMs().
    const Panel &histogram() const { return m_histogram; }
    double binWidthMs() const;
    // Seconds since the run started across, % up.
    const Panel &cpu() const { return m_cpu; }
    // The budget the line is drawn at: the reports', else one frame at 60 Hz.
    double budgetMs() const { return m_budgetMs; }

    static QColor renderTimeColor(int run);
    static QColor intervalColor(int run);
    static QColor budgetColor() { return QColor(0xff, 0x95, 0x00); }
    static QColor warmupColor() { return QColor(0xe4, 0xe4, 0xe4); }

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
    void paintLegend(QPainter *painter) const;
    static void paintAxes(QPainter *painter, const Panel &panel, const QString &xLabel, const QString &yLabel);

    QVector<const RunRecord *> m_runs;
    QStringList m_names;
    double m_budgetMs;
    Panel m_timeline;
    Panel m_histogram;
    Panel m_cpu;
};

#endif
