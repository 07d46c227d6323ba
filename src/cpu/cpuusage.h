#ifndef TVX_CPUUSAGE_H
#define TVX_CPUUSAGE_H

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtQuick/QQuickItem>

#include <sys/times.h>

class QQuickWindow;
class TVXGraphModel;

// Samples the process's CPU usage, in percent of all online processors, while its window renders.
class TVXCpuUsage : public QQuickItem
{
    Q_OBJECT
    // The graph of the samples; one run per sampling interval.
    Q_PROPERTY(TVXGraphModel *graphModel READ graphModel NOTIFY graphModelChanged)
    // Milliseconds of history the whole graph stands for; positive.
    Q_PROPERTY(int period READ period WRITE setPeriod NOTIFY periodChanged)
    // Milliseconds between two samples; positive.
    Q_PROPERTY(int samplingInterval READ samplingInterval WRITE setSamplingInterval NOTIFY samplingIntervalChanged)
    // The online processors that 100 % stands for, counted once at construction; at least 1.
    Q_PROPERTY(int processorCount READ processorCount CONSTANT)

public:
    explicit TVXCpuUsage(QQuickItem *parent = nullptr);
    ~TVXCpuUsage() override;

    TVXGraphModel *graphModel() const { return m_graphModel; }
    int period() const { return m_period; }
    int samplingInterval() const { return m_samplingInterval; }
    int processorCount() const { return m_processorCount; }

    void setPeriod(int period);
    void setSamplingInterval(int samplingInterval);

Q_SIGNALS:
    void graphModelChanged();
    void periodChanged();
    void samplingIntervalChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private Q_SLOTS:
    void connectToWindow(QQuickWindow *window);
    // A frame of the window begins: the idle rule counts from here.
    void onBeforeSynchronizing();
    void appendCpuTime();

private:
    Q_DISABLE_COPY(TVXCpuUsage)

    void updateSamples();

    QQuickWindow *m_window = nullptr;
    TVXGraphModel *m_graphModel;
    int m_period = 5000;
    int m_samplingInterval = 500;
    QTimer m_timer;
    int m_processorCount;
    float m_cpuUsageFactor;
    struct tms m_previousTimes;
    clock_t m_previousClock;
    // When the latest frame came, in ms of m_clock; -1 before the first.
    qint64 m_latestFrameAt = -1;
    // The time between the last two frames while sampling: a window whose frames come slowly
    // is not idle between them.
    qint64 m_latestFrameGap = 0;
    QElapsedTimer m_clock;
};

#endif
