#include "hostileseed.h"

#include <QtGui/QImage>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

// Gives tst_hostile.qml its seeds and a look at images, which QML cannot measure.
class HostileSetup : public QObject
{
    Q_OBJECT
    // One entry per seed: "seed" (text, all 64 bits) and "state" (its low 32 bits, for the generator).
    Q_PROPERTY(QVariantList seeds READ seeds CONSTANT)

public:
    QVariantList seeds() const
    {
        QVariantList list;
        for (quint64 seed : {tvxFixedSeed, tvxRunSeed()})
            list.append(QVariantMap{{QStringLiteral("seed"), QString::number(seed)},
                                    {QStringLiteral("state"), double(quint32(seed))}});
        return list;
    }

    // The width of an image, or -1 for anything else.
    Q_INVOKABLE int imageWidth(const QVariant &image) const
    {
        return image.canConvert<QImage>() ? image.value<QImage>().width() : -1;
    }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("hostile"), this);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(hostile, HostileSetup)

#include "tst_hostile_qml.moc"
