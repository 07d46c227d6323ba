#include <QtTest/QtTest>

class tst_rendertimer : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_rendertimer)
#include "tst_rendertimer.moc"
