/*
 * Loads a QML scene into a window and runs a nested event loop until a condition holds or the time
 * is up; wake(), from any thread, queues a check of that condition to the GUI thread.
 */
#include "benchscene.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>

QString TVXBenchScene::sceneFile()
{
    const QString chosen = qEnvironmentVariable("TVX_BENCH_SCENE");
    return chosen.isEmpty() ? QStringLiteral(TVX_BENCH_DEFAULT_SCENE) : chosen;
}

TVXBenchScene::TVXBenchScene()
{
    QQmlComponent component(&m_engine, QUrl::fromLocalFile(sceneFile()));
    m_root.reset(qobject_cast<QQuickItem *>(component.create()));
    if (!m_root) {
        qWarning("%s", qPrintable(component.errorString()));
        return;
    }
    m_root->setParentItem(m_window.contentItem());
    m_window.resize(int(m_root->width()), int(m_root->height()));
}

TVXBenchScene::~TVXBenchScene()
{
    m_window.hide();
}

bool TVXBenchScene::run(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    m_loop = &loop;
    m_done = done;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    m_window.show();
    // The condition may hold already, and then no loop is needed. A wake() still queued here is
    // delivered once exec() runs.
    if (!done())
        loop.exec();
    m_loop = nullptr;
    return done();
}

void TVXBenchScene::wake()
{
    QMetaObject::invokeMethod(&m_context, [this] {
        // m_loop is null outside run(), so a late wake() does nothing.
        if (m_loop && m_done())
            m_loop->quit();
    }, Qt::QueuedConnection);
}
