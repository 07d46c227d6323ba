#ifndef TVX_TESTS_RECEIVERCOUNTINGWINDOW_H
#define TVX_TESTS_RECEIVERCOUNTINGWINDOW_H

#include <QtQuick/QQuickWindow>

// A window that tells how many connections each of its signals has: what an item that
// follows its window connects there, and leaves connected when it goes.
class ReceiverCountingWindow : public QQuickWindow
{
public:
    ReceiverCountingWindow() { resize(160, 120); }
    // `signal` as SIGNAL() writes it.
    int receiverCount(const char *signal) const { return receivers(signal); }
};

#endif
