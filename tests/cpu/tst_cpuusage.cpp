#include <QtTest/QtTest>

class tst_cpuusage : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_cpuusage)
#include "tst_cpuusage.moc"
