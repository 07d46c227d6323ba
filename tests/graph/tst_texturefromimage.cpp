#include <QtTest/QtTest>

class tst_texturefromimage : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(tst_texturefromimage)
#include "tst_texturefromimage.moc"
