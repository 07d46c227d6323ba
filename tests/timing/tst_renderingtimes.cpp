#include <QtTest/QtTest>

class tst_renderingtimes : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_renderingtimes)
#include "tst_renderingtimes.moc"
