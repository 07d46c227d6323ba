#include <QtTest/QtTest>

class tst_graphmodel : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_graphmodel)
#include "tst_graphmodel.moc"
