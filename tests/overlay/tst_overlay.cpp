// Runs the overlay's Qt Quick tests; every message that comes from the overlay's own QML files is
// collected, and each test case fails on any (see cleanup() in the QML tests).
#include <QtCore/QObject>
#include <QtCore/QMutex>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

namespace {

QMutex messagesMutex;
QString overlayMessages;
QtMessageHandler previousHandler = nullptr;

void collectOverlayMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("/Talvor/PerformanceOverlay/"))) {
        QMutexLocker locker(&messagesMutex);
        overlayMessages += message + QLatin1Char('\n');
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// The messages of the overlay's files, for the QML tests to read and clear.
class OverlayMessages : public QObject
{
    Q_OBJECT
public:
    // Also puts the collector in front of the test library's handler, which the first test
    // case installs.
    Q_INVOKABLE QString take()
    {
        const QtMessageHandler handler = qInstallMessageHandler(collectOverlayMessages);
        if (handler != collectOverlayMessages)
            previousHandler = handler;
        QMutexLocker locker(&messagesMutex);
        QString text;
        text.swap(overlayMessages);
        return text;
    }
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("overlayMessages"), &m_messages);
    }

private:
    OverlayMessages m_messages;
};

QUICK_TEST_MAIN_WITH_SETUP(overlay, Setup)

#include "tst_overlay.moc"
