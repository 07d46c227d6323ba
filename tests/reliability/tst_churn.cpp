#include "cpuusage.h"
#include "graphmodel.h"
#include "texturefromimage.h"
#include "renderingtimes.h"
#include "renderingtimes_p.h"
#include "rendertimer_p.h"

#include "renderframes.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLDebugLogger>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGTexture>
#include <QtQuick/QSGTextureProvider>
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

// One item's query objects are at most two timestamps for each frame of its timer's ring.
constexpr int ring = RenderTimerPrivate::ringSize;

// Query names 1..this are looked up in a context to count its live query objects.
constexpr GLuint queryNamesChecked = 128 * ring;

struct Invalidation
{
    int liveQueries;  // in the context, after the module's teardown
    int ownQueries;   // of those, named by the timers of the items still in the window
};

// What the OpenGL debug output of every context says, and what the module leaves behind.
// The module's handlers of a window's scene-graph signals run inside a bracket (see Bracket):
// errors logged there are the module's, the rest are Qt's and the driver's.
struct GlLog
{
    static inline std::mutex mutex;
    // Guarded by the mutex:
    static inline std::map<QOpenGLContext *, QOpenGLDebugLogger *> loggers;
    static inline QStringList moduleErrors;
    static inline QStringList otherErrors;
    static inline std::map<QString, int> otherMessages;
    static inline int debugContexts = 0;
    static inline int contextsWithoutLog = 0;
    static inline QVector<Invalidation> invalidations;
    static inline std::set<TVXRenderingTimes *> timesItems;
    static inline std::set<TVXTextureFromImage *> textureItems;
    static inline std::set<QSGTexture *> liveTextures;

    static inline thread_local bool inModule = false;
    static inline thread_local int selfTestErrors = -1; // >= 0 while the logger tests itself

    static void record(const QOpenGLDebugMessage &message)
    {
        if (selfTestErrors >= 0) {
            ++selfTestErrors;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (message.type() != QOpenGLDebugMessage::ErrorType)
            ++otherMessages[typeName(message.type())];
        else
            (inModule ? moduleErrors : otherErrors).append(message.message());
    }

    static QString typeName(QOpenGLDebugMessage::Type type)
    {
        switch (type) {
        case QOpenGLDebugMessage::DeprecatedBehaviorType: return QStringLiteral("deprecated behaviour");
        case QOpenGLDebugMessage::UndefinedBehaviorType: return QStringLiteral("undefined behaviour");
        case QOpenGLDebugMessage::PortabilityType: return QStringLiteral("portability");
        case QOpenGLDebugMessage::PerformanceType: return QStringLiteral("performance");
        case QOpenGLDebugMessage::MarkerType: return QStringLiteral("marker");
        default: return QStringLiteral("other");
        }
    }

    // On the thread that renders, with the context current: starts logging its messages,
    // once per context, and proves that an error reaches the log.
    static void watchCurrentContext()
    {
        QOpenGLContext *context = QOpenGLContext::currentContext();
        if (!context)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (loggers.count(context))
                return;
            loggers[context] = nullptr;
        }
        // Born on this thread, and deleted on it when its context goes.
        auto *logger = new QOpenGLDebugLogger;
        bool logging = context->format().testOption(QSurfaceFormat::DebugContext) && logger->initialize();
        if (logging) {
            QObject::connect(logger, &QOpenGLDebugLogger::messageLogged, logger, &GlLog::record, Qt::DirectConnection);
            logger->enableMessages();
            logger->startLogging(QOpenGLDebugLogger::SynchronousLogging);
            selfTestErrors = 0;
            GLint ignored;
            context->functions()->glGetIntegerv(0, &ignored); // no such parameter
            logging = selfTestErrors > 0;
            selfTestErrors = -1;
            while (context->functions()->glGetError() != GL_NO_ERROR) {
            }
        }
        // The logger's own handler, connected first, stops it while the context still exists.
        QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, [context] {
            std::lock_guard<std::mutex> lock(mutex);
            delete loggers[context];
            loggers.erase(context);
        });
        std::lock_guard<std::mutex> lock(mutex);
        loggers[context] = logger;
        ++(logging ? debugContexts : contextsWithoutLog);
    }

    // After the module's teardown at an invalidation: the query objects left in the context,
    // and those still named by the timers of the window's own items.
    static void countQueries(QQuickWindow *window)
    {
        QOpenGLExtraFunctions *f = QOpenGLContext::currentContext()->extraFunctions();
        Invalidation result{0, 0};
        for (GLuint id = 1; id <= queryNamesChecked; ++id)
            result.liveQueries += f->glIsQuery(id) == GL_TRUE;
        std::lock_guard<std::mutex> lock(mutex);
        for (TVXRenderingTimes *item : timesItems) {
            if (item->window() != window)
                continue;
            const RenderTimerPrivate *d = RenderTimerPrivate::get(TVXRenderingTimesPrivate::renderTimer(item));
            for (int i = 0, names = d->queryCount(); i < names; ++i)
                result.ownQueries += f->glIsQuery(d->queries[i]) == GL_TRUE;
        }
        invalidations.append(result);
    }

    // After a window's synchronisation, while the GUI thread waits: follows the texture each
    // of its texture items holds until the texture is destroyed.
    static void trackTextures(QQuickWindow *window)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (TVXTextureFromImage *item : textureItems) {
            if (item->window() != window)
                continue;
            QSGTexture *texture = item->textureProvider()->texture();
            if (!texture || !liveTextures.insert(texture).second)
                continue;
            QObject::connect(texture, &QObject::destroyed, [texture] {
                std::lock_guard<std::mutex> lock(mutex);
                liveTextures.erase(texture);
            });
        }
    }

    static int liveTextureCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(liveTextures.size());
    }
};

// Brackets the module's handlers of one window's scene-graph signals: opening handlers are
// connected before any item joins the window, closing ones after (again whenever items join,
// since the items connect on joining and handlers run in connection order).
class Bracket : public QObject
{
public:
    explicit Bracket(QQuickWindow *window)
        : m_window(window)
    {
        const auto open = [] {
            GlLog::watchCurrentContext(); // the basic loop initialises its one context once only
            GlLog::inModule = true;
        };
        for (auto signal : {&QQuickWindow::sceneGraphInitialized, &QQuickWindow::beforeRendering,
                            &QQuickWindow::afterRendering, &QQuickWindow::sceneGraphInvalidated})
            connect(window, signal, this, open, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterSynchronizing, this, [window] { GlLog::trackTextures(window); },
                Qt::DirectConnection);
        close();
    }

    void close()
    {
        const auto closeHandler = [] { GlLog::inModule = false; };
        QVector<QMetaObject::Connection> previous;
        previous.swap(m_closing);
        // The new closing handlers are in place before the old ones go.
        for (auto signal : {&QQuickWindow::sceneGraphInitialized, &QQuickWindow::beforeRendering, &QQuickWindow::afterRendering})
            m_closing << connect(m_window, signal, this, closeHandler, Qt::DirectConnection);
        m_closing << connect(m_window, &QQuickWindow::sceneGraphInvalidated, this, [this] {
            GlLog::inModule = false;
            GlLog::countQueries(m_window);
        }, Qt::DirectConnection);
        for (const QMetaObject::Connection &connection : previous)
            disconnect(connection);
    }

private:
    QQuickWindow *m_window;
    QVector<QMetaObject::Connection> m_closing;
};

// A window with its bracket; the bracket outlives the window, which emits into it to the end.
struct Window
{
    explicit Window(int x = 0)
        : window(new QQuickWindow)
        , bracket(std::make_unique<Bracket>(window.get()))
    {
        window->setGeometry(x, 0, 160, 100);
    }
    ~Window() { window.reset(); }
    Q_DISABLE_COPY(Window)

    QQuickWindow *operator->() const { return window.get(); }
    QQuickWindow *get() const { return window.get(); }

    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<Bracket> bracket;
};

// The module's items as an overlay places them: one container with both measuring items and
// the render times graph drawn by a shader through a texture item. The container is deleted
// with the overlay, unless a window has taken it (giveTo).
class Overlay
{
public:
    Overlay(QQmlEngine *engine, RenderTimer::TimerType type)
        : container(new QQuickItem)
        , times(new TVXRenderingTimes(container))
        , cpu(new TVXCpuUsage(container))
        , texture(new TVXTextureFromImage(container))
    {
        times->setTimerType(type);
        cpu->setSamplingInterval(20);
        cpu->setPeriod(400);
        texture->setSize(QSizeF(64, 8));
        QQmlComponent component(engine);
        component.setData("import QtQuick 2.15\nShaderEffect { width: 64; height: 8; property variant source }", QUrl());
        effect = qobject_cast<QQuickItem *>(component.create());
        if (effect) {
            effect->setParent(container);
            effect->setParentItem(container);
            effect->setProperty("source", QVariant::fromValue<QObject *>(texture));
        }
        QObject::connect(times->graphModel(), &TVXGraphModel::imageChanged, texture,
                         [this] { texture->setImage(times->graphModel()->image()); });
        {
            std::lock_guard<std::mutex> lock(GlLog::mutex);
            GlLog::timesItems.insert(times);
            GlLog::textureItems.insert(texture);
        }
        // Out of the test's sight before the items go, whoever deletes them.
        QObject::connect(container, &QObject::destroyed, [times = times, texture = texture] {
            std::lock_guard<std::mutex> lock(GlLog::mutex);
            GlLog::timesItems.erase(times);
            GlLog::textureItems.erase(texture);
        });
    }
    ~Overlay()
    {
        if (m_owned)
            delete container.data();
    }
    Q_DISABLE_COPY(Overlay)

    void moveTo(Window *window)
    {
        container->setParentItem(window ? window->get()->contentItem() : nullptr);
        if (window)
            window->bracket->close();
    }

    // The window deletes the items when it goes, after it has stopped rendering.
    void giveTo(Window *window)
    {
        container->setParent(window->get()->contentItem());
        m_owned = false;
    }

    QPointer<QQuickItem> container;
    TVXRenderingTimes *times;
    TVXCpuUsage *cpu;
    TVXTextureFromImage *texture;
    QQuickItem *effect = nullptr;

private:
    bool m_owned = true;
};

// The query objects named 1..`upTo` alive in a window's context, counted on the thread that
// renders it as a frame begins, after a frame that ran what was pending; -1 if no frame came.
int liveQueries(QQuickWindow *window, GLuint upTo)
{
    std::atomic<int> live{-1};
    QObject context;
    QObject::connect(window, &QQuickWindow::beforeRendering, &context, [&] {
        QOpenGLExtraFunctions *f = QOpenGLContext::currentContext()->extraFunctions();
        int count = 0;
        for (GLuint id = 1; id <= upTo; ++id)
            count += f->glIsQuery(id) == GL_TRUE;
        live = count;
    }, Qt::DirectConnection);
    if (!renderFrames(window, 2))
        return -1;
    return live;
}

// Lets deferred deletes and queued calls of every thread land.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(10);
    }
}

enum Persistence { Persistent, ReleasedOnHide };

} // namespace

Q_DECLARE_METATYPE(Persistence)

class tst_Churn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void showAndHide_data();
    void showAndHide();
    void releaseResources_data();
    void releaseResources();
    void recreateWindows();
    void reparentBetweenWindows();
    void twoSetsInOneWindow_data();
    void twoSetsInOneWindow();
    void destroyWhileRendering();
    void queryObjectsOfItemsGone_data();
    void queryObjectsOfItemsGone();
    void moveWhileBothWindowsRender();
    void windowGoesWhileAnotherLives();

private:
    void checkInvalidations(int orphansAllowed);

    std::unique_ptr<QQmlEngine> m_engine;
    int m_invalidationsBefore = 0;
};

void tst_Churn::initTestCase()
{
    m_engine = std::make_unique<QQmlEngine>();
}

void tst_Churn::init()
{
    std::lock_guard<std::mutex> lock(GlLog::mutex);
    GlLog::moduleErrors.clear();
    m_invalidationsBefore = GlLog::invalidations.size();
}

void tst_Churn::cleanup()
{
    settle();
    QCOMPARE(GlLog::liveTextureCount(), 0);
    std::lock_guard<std::mutex> lock(GlLog::mutex);
    QVERIFY2(GlLog::moduleErrors.isEmpty(),
             qPrintable(QStringLiteral("%1 OpenGL errors in the module's handlers, first: %2")
                                .arg(GlLog::moduleErrors.size()).arg(GlLog::moduleErrors.value(0))));
    QVERIFY2(GlLog::debugContexts > 0 && GlLog::contextsWithoutLog == 0, "every context logs its errors");
}

void tst_Churn::cleanupTestCase()
{
    // What Qt and the driver say by themselves, for the record.
    std::lock_guard<std::mutex> lock(GlLog::mutex);
    qInfo("%d debug contexts; %d errors outside the module", GlLog::debugContexts, int(GlLog::otherErrors.size()));
    for (const QString &error : QSet<QString>(GlLog::otherErrors.begin(), GlLog::otherErrors.end()))
        qInfo("  error: %s", qPrintable(error));
    for (const auto &[type, count] : GlLog::otherMessages)
        qInfo("  %d %s messages", count, qPrintable(type));
}

// Every invalidation since the test began left at most `orphansAllowed` query objects in
// its context, and none of those named by the window's own items.
void tst_Churn::checkInvalidations(int orphansAllowed)
{
    std::lock_guard<std::mutex> lock(GlLog::mutex);
    int mostLeft = 0;
    for (int i = m_invalidationsBefore; i < GlLog::invalidations.size(); ++i)
        mostLeft = qMax(mostLeft, GlLog::invalidations.at(i).liveQueries);
    qInfo("%d scene graph invalidations; at most %d query objects left in a context",
          int(GlLog::invalidations.size()) - m_invalidationsBefore, mostLeft);
    for (int i = m_invalidationsBefore; i < GlLog::invalidations.size(); ++i) {
        const Invalidation &invalidation = GlLog::invalidations.at(i);
        QVERIFY2(invalidation.ownQueries == 0, qPrintable(QStringLiteral("%1 query objects of the window's own timers survived the teardown").arg(invalidation.ownQueries)));
        QVERIFY2(invalidation.liveQueries <= orphansAllowed,
                 qPrintable(QStringLiteral("%1 query objects left in the context, %2 expected at most").arg(invalidation.liveQueries).arg(orphansAllowed)));
    }
}

void tst_Churn::showAndHide_data()
{
    QTest::addColumn<Persistence>("persistence");
    QTest::newRow("persistent scene graph") << Persistent;
    QTest::newRow("scene graph released on hide") << ReleasedOnHide;
}

// Hidden and shown again and again with the items inside; a scene graph released on hide is
// invalidated and initialised again each time.
void tst_Churn::showAndHide()
{
    QFETCH(Persistence, persistence);
    {
        Window window;
        window->setPersistentOpenGLContext(persistence == Persistent);
        window->setPersistentSceneGraph(persistence == Persistent);
        Overlay overlay(m_engine.get(), RenderTimer::Automatic);
        overlay.moveTo(&window);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(showAndRender(window.get(), 3));
            if (i == 2)
                overlay.times->setTimerType(RenderTimer::EXTTimerQuery);
            window->hide();
            QTest::qWait(10);
        }
        QVERIFY(showAndRender(window.get(), 3));
        overlay.giveTo(&window);
    }
    checkInvalidations(0);
}

void tst_Churn::releaseResources_data()
{
    showAndHide_data();
}

// QQuickWindow::releaseResources() while shown, and while hidden.
void tst_Churn::releaseResources()
{
    QFETCH(Persistence, persistence);
    {
        Window window;
        window->setPersistentOpenGLContext(persistence == Persistent);
        window->setPersistentSceneGraph(persistence == Persistent);
        Overlay overlay(m_engine.get(), RenderTimer::Automatic);
        overlay.moveTo(&window);
        QVERIFY(showAndRender(window.get(), 3));
        for (int i = 0; i < 3; ++i) {
            window->releaseResources();
            QVERIFY(renderFrames(window.get(), 3));
            window->hide();
            window->releaseResources();
            QTest::qWait(10);
            QVERIFY(showAndRender(window.get(), 3));
        }
        overlay.giveTo(&window);
    }
    checkInvalidations(0);
}

// Windows destroyed with the items inside and made again, each time with another method.
void tst_Churn::recreateWindows()
{
    const RenderTimer::TimerType types[] = {RenderTimer::Automatic, RenderTimer::ARBTimerQuery,
                                            RenderTimer::EXTTimerQuery, RenderTimer::Trivial};
    for (RenderTimer::TimerType type : types) {
        Window window;
        Overlay overlay(m_engine.get(), type);
        overlay.moveTo(&window);
        QVERIFY(showAndRender(window.get(), 3));
        overlay.giveTo(&window);
    }
    checkInvalidations(0);
}

// The items moved between two rendering windows and out of them, with a change of method
// now and then. The timer left in a window is released there.
void tst_Churn::reparentBetweenWindows()
{
    {
        Window a(0);
        Window b(180);
        QVERIFY(showAndRender(a.get(), 3));
        QVERIFY(showAndRender(b.get(), 3));
        Overlay overlay(m_engine.get(), RenderTimer::Automatic);
        const RenderTimer::TimerType types[] = {RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery, RenderTimer::Trivial};
        Window *const places[] = {&a, &b, nullptr, &b, &a, nullptr, &a, &b};
        for (size_t i = 0; i < std::size(places); ++i) {
            overlay.moveTo(places[i]);
            if (i % 3 == 2)
                overlay.times->setTimerType(types[(i / 3) % 3]);
            QVERIFY(renderFrames(a.get(), 3));
            QVERIFY(renderFrames(b.get(), 3));
        }
        overlay.giveTo(&b);
    }
    checkInvalidations(2);
}

void tst_Churn::twoSetsInOneWindow_data()
{
    QTest::addColumn<RenderTimer::TimerType>("type");
    QTest::newRow("automatic") << RenderTimer::Automatic;
    QTest::newRow("timestamp queries") << RenderTimer::ARBTimerQuery;
    QTest::newRow("elapsed-time queries") << RenderTimer::EXTTimerQuery;
    QTest::newRow("CPU clock") << RenderTimer::Trivial;
}

// Two sets of items measure the same window, as two overlays do, and one of them leaves.
void tst_Churn::twoSetsInOneWindow()
{
    QFETCH(RenderTimer::TimerType, type);
    {
        Window window;
        Overlay first(m_engine.get(), type);
        auto second = std::make_unique<Overlay>(m_engine.get(), type);
        first.moveTo(&window);
        second->moveTo(&window);
        QVERIFY(showAndRender(window.get(), 4));
        second->moveTo(nullptr);
        QVERIFY(renderFrames(window.get(), 2));
        first.giveTo(&window);
    }
    checkInvalidations(2);
}

// Items destroyed while their window renders: each set is deleted by the GUI thread as soon as
// a frame begins to render, or ends. The scene is slow to draw, so that the rendering thread is
// still in the frame, or in the module's handler that waits for the GPU to finish it.
void tst_Churn::destroyWhileRendering()
{
    constexpr int rounds = 20;
    {
        Window window;
        window->resize(400, 300);
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick 2.15\n"
                          "ShaderEffect {\n"
                          "    width: 400; height: 300\n"
                          "    fragmentShader: \"varying highp vec2 qt_TexCoord0; uniform lowp float qt_Opacity;\n"
                          "        void main() { highp float v = 0.0;\n"
                          "            for (int i = 0; i < 1000; ++i) v += sin(qt_TexCoord0.x * float(i) + qt_TexCoord0.y);\n"
                          "            gl_FragColor = vec4(fract(v), 0.5, 0.0, 1.0) * qt_Opacity; }\"\n"
                          "}\n", QUrl());
        std::unique_ptr<QQuickItem> slowScene(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(slowScene, qPrintable(component.errorString()));
        slowScene->setParentItem(window->contentItem());
        QVERIFY(showAndRender(window.get(), 3));

        // Connected before any item: the deletion is requested before the items' handlers run.
        std::unique_ptr<Overlay> overlay;
        qint64 longestDeletion = 0;
        std::atomic<QQuickWindow::RenderStage> deleteAt{QQuickWindow::NoStage};
        QObject gui;
        QEventLoop waiting; // wakes at once for the deletion, where QTest::qWait would doze
        const auto deleteIfAt = [&](QQuickWindow::RenderStage stage) {
            QQuickWindow::RenderStage expected = stage;
            if (deleteAt.compare_exchange_strong(expected, QQuickWindow::NoStage)) {
                QMetaObject::invokeMethod(&gui, [&] {
                    QElapsedTimer elapsed;
                    elapsed.start();
                    overlay.reset();
                    longestDeletion = qMax(longestDeletion, elapsed.nsecsElapsed());
                    waiting.quit();
                }, Qt::QueuedConnection);
            }
        };
        QObject::connect(window.get(), &QQuickWindow::beforeRendering, &gui,
                         [&] { deleteIfAt(QQuickWindow::BeforeRenderingStage); }, Qt::DirectConnection);
        QObject::connect(window.get(), &QQuickWindow::afterRendering, &gui,
                         [&] { deleteIfAt(QQuickWindow::AfterRenderingStage); }, Qt::DirectConnection);
        for (int i = 0; i < rounds; ++i) {
            overlay = std::make_unique<Overlay>(m_engine.get(), i % 4 < 2 ? RenderTimer::EXTTimerQuery : RenderTimer::Automatic);
            overlay->moveTo(&window);
            QVERIFY(renderFrames(window.get(), 1 + i % 3));
            // One frame with no other pending: the GUI thread is free to delete while it renders.
            deleteAt = i % 2 ? QQuickWindow::AfterRenderingStage : QQuickWindow::BeforeRenderingStage;
            window->update();
            QTimer::singleShot(10000, &waiting, &QEventLoop::quit);
            waiting.exec();
            QVERIFY(!overlay);
        }
        // The GUI thread never waits for the frame under way.
        qInfo("the longest deletion took %lld us", longestDeletion / 1000);
        QVERIFY2(longestDeletion < 50000000, QByteArray::number(longestDeletion));
        QVERIFY(renderFrames(window.get(), 3));
        settle();
        // The textures of items destroyed while their window lives go with them, not with the window.
        QCOMPARE(GlLog::liveTextureCount(), 0);
    }
    checkInvalidations(2);
}

void tst_Churn::queryObjectsOfItemsGone_data()
{
    QTest::addColumn<bool>("rejoin");
    QTest::newRow("created and destroyed") << false;
    QTest::newRow("left and joined again") << true;
}

// Items come and go in a living window a thousand times, each measuring a frame with a method
// that makes query objects: created and destroyed, or leaving and joining again, ten to a
// frame. Their query objects go with them, in the window's context: no more are left than
// one item has.
void tst_Churn::queryObjectsOfItemsGone()
{
    QFETCH(bool, rejoin);
    constexpr int cycles = 1000;
    constexpr int perFrame = 10;
    Window window;
    QVERIFY(showAndRender(window.get(), 3));
    const RenderTimer::TimerType types[] = {RenderTimer::ARBTimerQuery, RenderTimer::EXTTimerQuery, RenderTimer::Automatic};
    std::unique_ptr<TVXRenderingTimes> items[perFrame];
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < cycles; i += perFrame) {
        for (int k = 0; k < perFrame; ++k) {
            if (!items[k])
                items[k] = std::make_unique<TVXRenderingTimes>();
            items[k]->setTimerType(types[(i + k) % 3]);
            items[k]->setParentItem(window->contentItem());
        }
        window.bracket->close();
        QVERIFY(renderFrames(window.get()));
        for (std::unique_ptr<TVXRenderingTimes> &item : items) {
            if (rejoin)
                item->setParentItem(nullptr);
            else
                item.reset();
        }
    }
    const int live = liveQueries(window.get(), 4 * ring * cycles);
    qInfo("%d cycles in %lld ms; %d query objects left in the window's context", cycles, elapsed.elapsed(), live);
    QVERIFY2(live >= 0 && live <= 2 * ring, QByteArray::number(live));
}

// An item moved back and forth between two windows that render frame after frame, as fast as
// their threads can: a frame of the window it has just left, already on its way into the
// item's handler as the move happens, must not touch the timer of the window it follows now
// (no query of one context used in the other, none left running). Afterwards the item still
// measures each frame afresh, and neither context keeps more query objects than one item has.
void tst_Churn::moveWhileBothWindowsRender()
{
    // Only a threaded loop can have a frame on its way during a move; the basic loop renders
    // between moves, and slower.
    const int moves = qgetenv("QSG_RENDER_LOOP") == "threaded" ? 600 : 100;
    Window a(0);
    Window b(180);
    QVERIFY(showAndRender(a.get(), 3));
    QVERIFY(showAndRender(b.get(), 3));
    auto item = std::make_unique<TVXRenderingTimes>();
    item->setTimerType(RenderTimer::EXTTimerQuery);
    {
        std::lock_guard<std::mutex> lock(GlLog::mutex);
        GlLog::timesItems.insert(item.get());
    }
    const auto forget = qScopeGuard([&] {
        std::lock_guard<std::mutex> lock(GlLog::mutex);
        GlLog::timesItems.erase(item.get());
    });
    std::mutex mutex;
    std::vector<qint64> times; // of the last frames, once moving is over
    bool record = false;
    QObject context;
    connect(item.get(), &TVXRenderingTimes::frameRendered, &context, [&](qint64 renderTime) {
        std::lock_guard<std::mutex> lock(mutex);
        if (record)
            times.push_back(renderTime);
    }, Qt::DirectConnection);
    // Each frame asks for the next from the thread that renders.
    std::atomic<bool> keepRendering{true};
    for (Window *window : {&a, &b}) {
        QQuickWindow *raw = window->get();
        connect(raw, &QQuickWindow::frameSwapped, &context, [&keepRendering, raw] {
            if (keepRendering)
                raw->update();
        }, Qt::DirectConnection);
        raw->update();
    }
    QRandomGenerator random(moves);
    for (int i = 0; i < moves; ++i) {
        Window &to = i % 2 ? b : a;
        item->setParentItem(to->contentItem());
        to.bracket->close();
        QCoreApplication::processEvents();
        QThread::usleep(random.bounded(3000));
    }
    keepRendering = false;
    QTest::qWait(50);
    {
        std::lock_guard<std::mutex> lock(mutex);
        record = true;
    }
    QVERIFY(renderFrames(b.get(), 12));
    QVERIFY(renderFrames(a.get(), 2));
    std::vector<qint64> last;
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = times;
    }
    QVERIFY2(last.size() >= 10, QByteArray::number(qulonglong(last.size())));
    for (qint64 time : last)
        QVERIFY2(time > 0, QByteArray::number(time));
    // A stale reading repeats itself frame after frame. Fresh ones may repeat now and then:
    // llvmpipe's timer queries time the queueing, a few hundred nanoseconds in steps of ten.
    size_t run = 1, longest = 1;
    for (size_t i = 1; i < last.size(); ++i) {
        run = last[i] == last[i - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    QVERIFY2(longest <= last.size() / 2, "the item's frames read the same time over and over");
    const int liveInA = liveQueries(a.get(), 4 * ring * moves);
    const int liveInB = liveQueries(b.get(), 4 * ring * moves);
    qInfo("%d moves; query objects left: %d in the window left, %d in the one followed", moves, liveInA, liveInB);
    QVERIFY2(liveInA >= 0 && liveInA <= 2 * ring, QByteArray::number(liveInA));
    QVERIFY2(liveInB >= 0 && liveInB <= 2 * ring, QByteArray::number(liveInB));
}

// Windows with the items inside come and go while another window lives on. A non-threaded
// loop shares one context between its windows and keeps it while any lives: the query
// objects of the items of a window gone are deleted there all the same.
void tst_Churn::windowGoesWhileAnotherLives()
{
    constexpr int windows = 20;
    Window living(0);
    QVERIFY(showAndRender(living.get(), 3));
    for (int i = 0; i < windows; ++i) {
        Window going(180);
        auto item = new TVXRenderingTimes;
        item->setTimerType(i % 2 ? RenderTimer::EXTTimerQuery : RenderTimer::ARBTimerQuery);
        item->setParentItem(going->contentItem());
        item->setParent(going->contentItem()); // deleted with the window, after its scene graph
        going.bracket->close();
        QVERIFY(showAndRender(going.get(), 2));
    }
    const int live = liveQueries(living.get(), 4 * ring * windows);
    qInfo("%d windows gone; %d query objects left in the living window's context", windows, live);
    QVERIFY2(live >= 0 && live <= 2 * ring, QByteArray::number(live));
}

int main(int argc, char **argv)
{
    // A debug context, so that the driver reports every OpenGL error as it happens.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setOption(QSurfaceFormat::DebugContext);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    tst_Churn test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_churn.moc"
