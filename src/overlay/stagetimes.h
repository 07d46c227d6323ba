#ifndef TVX_STAGETIMES_H
#define TVX_STAGETIMES_H

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>

#include <vector>

class FrameStages;

// Its window's frame stages, as a graph of the latest frames and the largest stage of the
// slowest one: what made frames late. Draws nothing itself.
class TVXStageTimes : public QQuickItem
{
    Q_OBJECT
    // samples x 2 pixels, Format_RGB32, one column per frame: the GUI thread's time, sync and
    // render in the first row's red, green and blue, swap in the second row's red, each in
    // 255ths of `range` (saturating at 255).
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    // The column the next frame goes to, which is also where the oldest begins.
    Q_PROPERTY(int shift READ shift NOTIFY shiftChanged)
    // Frames the graph holds, 1 to maxSamples; a new count starts an empty graph.
    Q_PROPERTY(int samples READ samples WRITE setSamples NOTIFY samplesChanged)
    // Milliseconds a channel's 255 stands for; above 0.
    Q_PROPERTY(qreal range READ range WRITE setRange NOTIFY rangeChanged)
    // Milliseconds: the budget that late frames are judged by; above 0.
    Q_PROPERTY(qreal budget READ budget WRITE setBudget NOTIFY budgetChanged)
    // The slowest frame of the latest present(): its largest stage ("GUI", "sync", "render" or
    // "swap"; empty before a frame), that stage's milliseconds, and whether the frame was late.
    Q_PROPERTY(QString largestStage READ largestStage NOTIFY largestStageChanged)
    Q_PROPERTY(qreal largestStageTime READ largestStageTime NOTIFY largestStageTimeChanged)
    Q_PROPERTY(bool late READ late NOTIFY lateChanged)
    // Frames taken into the graph since the item joined its window.
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)

public:
    static constexpr int maxSamples = 65536;

    explicit TVXStageTimes(QQuickItem *parent = nullptr);
    ~TVXStageTimes() override;

    QImage image() const { return m_image; }
    int shift() const { return m_shift; }
    int samples() const { return m_samples; }
    qreal range() const { return m_range; }
    qreal budget() const { return m_budget; }
    QString largestStage() const { return m_largestStage; }
    qreal largestStageTime() const { return m_largestStageTime; }
    bool late() const { return m_late; }
    int frameCount() const { return m_frameCount; }

    void setSamples(int samples);
    void setRange(qreal range);
    void setBudget(qreal budget);

    // Takes the frames completed since the last call into the graph and the largest stage.
    Q_INVOKABLE void present();

Q_SIGNALS:
    void imageChanged();
    void shiftChanged();
    void samplesChanged();
    void rangeChanged();
    void budgetChanged();
    void largestStageChanged();
    void largestStageTimeChanged();
    void lateChanged();
    void frameCountChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    Q_DISABLE_COPY(TVXStageTimes)

    // One frame's column: nanoseconds, -1 where unknown.
    struct Column
    {
        qint64 gui = -1;
        qint64 sync = -1;
        qint64 render = -1;
        qint64 swap = -1;
    };

    void connectToWindow(QQuickWindow *window);
    void writeColumn(int index);
    void rewriteImage();

    QPointer<QQuickWindow> m_window;
    FrameStages *m_stages = nullptr;
    qint64 m_nextFrame = 1;

    std::vector<Column> m_columns;
    QImage m_image;
    int m_shift = 0;
    int m_samples = 100;
    qreal m_range = 33.4;
    qreal m_budget = 16.7;
    QString m_largestStage;
    qreal m_largestStageTime = 0;
    bool m_late = false;
    int m_frameCount = 0;
};

#endif
