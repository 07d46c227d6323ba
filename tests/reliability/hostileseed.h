#ifndef TVX_HOSTILESEED_H
#define TVX_HOSTILESEED_H

#include <QtCore/QDateTime>
#include <QtCore/QString>

// The randomised tests run twice: with a fixed seed, so that every run covers the same
// steps, and with a seed of their own, new at each run unless TVX_SEED gives it.
constexpr quint64 tvxFixedSeed = 20240611;

inline quint64 tvxRunSeed()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("TVX_SEED").toULongLong(&ok);
    if (ok)
        return seed;
    static const quint64 clockSeed = quint64(QDateTime::currentMSecsSinceEpoch());
    return clockSeed;
}

#endif
