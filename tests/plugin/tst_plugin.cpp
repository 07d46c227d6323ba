#include <QtTest/QtTest>

class tst_plugin : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_plugin)
#include "tst_plugin.moc"
