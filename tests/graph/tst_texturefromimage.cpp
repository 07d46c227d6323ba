#include "texturefromimage.h"
#include "texturefromimagetextureprovider.h"

#include <QtCore/QHash>
#include <QtGui/QOpenGLContext>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGTexture>
#include <QtTest/QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace {

// Counts, in every thread, the deferred deletes that reach texture providers.
class Application : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<TVXTextureFromImageTextureProvider *>(receiver))
            ++providerDeferredDeletes;
        return QGuiApplication::notify(receiver, event);
    }

    static inline std::atomic<int> providerDeferredDeletes{0};
};

// Every provider of the item's own class handed out, from its first handing out to its
// destruction: the thread it belonged to then, and the thread that destroyed it.
class ProviderThreads
{
public:
    static ProviderThreads &instance()
    {
        static ProviderThreads threads;
        return threads;
    }

    void see(QSGTextureProvider *provider)
    {
        if (!qobject_cast<TVXTextureFromImageTextureProvider *>(provider))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_live.contains(provider))
            return;
        m_live.insert(provider, provider->thread());
        ++m_seen;
        // Direct: runs on the thread that destroys it.
        QObject::connect(provider, &QObject::destroyed, provider, [this](QObject *object) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_live.find(object);
            if (it == m_live.end())
                return;
            m_destroyedElsewhere += *it != QThread::currentThread();
            m_live.erase(it);
        }, Qt::DirectConnection);
    }

    // Forgets every provider seen so far.
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.clear();
        m_seen = 0;
        m_destroyedElsewhere = 0;
    }

    int seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    int live()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_live.size());
    }
    int destroyedElsewhere()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_destroyedElsewhere;
    }

private:
    // Qt's own locks are invisible to ThreadSanitizer; this one is not.
    std::mutex m_mutex;
    QHash<QObject *, QThread *> m_live;
    int m_seen = 0;
    int m_destroyedElsewhere = 0;
};

// The item as the scene graph drives it, with its paint-node updates counted and its providers
// followed.
class ProbeItem : public TVXTextureFromImage
{
    Q_OBJECT

public:
    explicit ProbeItem(QQuickItem *parent = nullptr)
        : TVXTextureFromImage(parent)
    {
    }

    QSGTextureProvider *textureProvider() const override
    {
        QSGTextureProvider *provider = TVXTextureFromImage::textureProvider();
        if (provider)
            ProviderThreads::instance().see(provider);
        return provider;
    }

    std::atomic<int> paintNodeUpdates{0};
    // Set when the scene graph hands the item a node or the item returns one.
    std::atomic<bool> sawNode{false};

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override
    {
        QSGNode *node = TVXTextureFromImage::updatePaintNode(oldNode, data);
        if (node || oldNode)
            sawNode = true;
        ++paintNodeUpdates;
        return node;
    }
};

// Processes events until `done` holds; false after `timeout` ms.
bool waitUntil(const std::function<bool()> &done, int timeout = 10000)
{
    QDeadlineTimer deadline(timeout);
    QTimer tick; // bounds each wait for events
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A job for the rendering thread. Qt hands it over under a lock ThreadSanitizer cannot see,
// so what it needs crosses in an atomic: everything written before the release store is
// visible to the job after its acquire load.
class RenderJob : public QRunnable
{
public:
    explicit RenderJob(const std::function<void()> *work, std::atomic<bool> *done = nullptr)
    {
        m_work.store(work, std::memory_order_release);
        m_done.store(done, std::memory_order_release);
    }

    void run() override
    {
        if (const std::function<void()> *work = m_work.load(std::memory_order_acquire); *work)
            (*work)();
        if (std::atomic<bool> *done = m_done.load(std::memory_order_acquire)) {
            done->store(true, std::memory_order_release);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection); // wakes the GUI thread
        }
    }

private:
    std::atomic<const std::function<void()> *> m_work;
    std::atomic<std::atomic<bool> *> m_done;
};

// Renders one frame and runs the jobs on the rendering thread around its synchronisation,
// while the GUI thread waits; returns once the frame's synchronisation is over.
bool sync(QQuickWindow *window, std::function<void()> afterSync = {}, std::function<void()> beforeSync = {})
{
    // Left to the jobs if they never ran, so that a late run finds them.
    struct Jobs
    {
        std::function<void()> before;
        std::function<void()> after;
        std::atomic<bool> done{false};
    };
    auto *jobs = new Jobs{std::move(beforeSync), std::move(afterSync)};
    if (jobs->before)
        window->scheduleRenderJob(new RenderJob(&jobs->before), QQuickWindow::BeforeSynchronizingStage);
    window->scheduleRenderJob(new RenderJob(&jobs->after, &jobs->done), QQuickWindow::AfterSynchronizingStage);
    window->update();
    if (!waitUntil([jobs] { return jobs->done.load(std::memory_order_acquire); }))
        return false;
    delete jobs;
    return true;
}

// Follows the textures an item's provider holds, sampled after every synchronisation (the
// only time the item replaces them), and counts those still alive.
class TextureTracker : public QObject
{
public:
    TextureTracker(QQuickWindow *window, QSGTextureProvider *provider)
    {
        connect(window, &QQuickWindow::afterSynchronizing, this, [this, provider] { sample(provider->texture()); },
                Qt::DirectConnection);
    }

    std::atomic<int> seen{0};
    std::atomic<int> live{0};
    std::atomic<bool> wrongWrapMode{false};

private:
    void sample(QSGTexture *texture)
    {
        // A new texture is made before the old one is deleted, so it never reuses its address.
        if (texture == m_current)
            return;
        m_current = texture;
        if (!texture)
            return;
        ++seen;
        ++live;
        if (texture->horizontalWrapMode() != QSGTexture::Repeat)
            wrongWrapMode = true;
        connect(texture, &QObject::destroyed, this, [this] { --live; }, Qt::DirectConnection);
    }

    QSGTexture *m_current = nullptr;
};

QVector<QRgb> opaque(QVector<QRgb> colours)
{
    for (QRgb &colour : colours)
        colour |= 0xff000000;
    return colours;
}

// One row of RGB32 pixels, opaque, so that the texture's alpha plays no part in drawing.
QImage row(const QVector<QRgb> &pixels)
{
    QImage image(pixels.size(), 1, QImage::Format_RGB32);
    for (int i = 0; i < pixels.size(); ++i)
        image.setPixel(i, 0, pixels.at(i));
    return image;
}

std::unique_ptr<QQuickWindow> shownWindow()
{
    auto window = std::make_unique<QQuickWindow>();
    window->resize(64, 16);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

// The scene of texturefromimagescene.qml, shown: a texture item drawn by a shader effect.
std::unique_ptr<QQuickView> shownScene()
{
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    view->setSource(QUrl::fromLocalFile(QFINDTESTDATA("texturefromimagescene.qml")));
    if (view->status() != QQuickView::Ready)
        return nullptr;
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

ProbeItem *sceneTexture(QQuickView *view)
{
    return qobject_cast<ProbeItem *>(view->rootObject()->property("texture").value<QObject *>());
}

QObject *sceneEffect(QQuickView *view)
{
    return view->rootObject()->property("effect").value<QObject *>();
}

// Shows `image` through the scene's shader effect, sampled `offset` texture widths to the right.
void showImage(QQuickView *view, const QImage &image, qreal offset = 0)
{
    sceneTexture(view)->setImage(image);
    sceneEffect(view)->setProperty("texels", image.width());
    sceneEffect(view)->setProperty("offset", offset);
}

// The colour drawn at the centre of each of the scene's `texels` column blocks.
QVector<QRgb> drawnTexels(QQuickWindow *window, int texels)
{
    const QImage grab = window->grabWindow();
    QVector<QRgb> colours;
    for (int i = 0; i < texels; ++i)
        colours << (grab.pixel((2 * i + 1) * grab.width() / (2 * texels), grab.height() / 2) | 0xff000000);
    return colours;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// The thread that renders `window`.
QThread *renderThread(QQuickWindow *window)
{
    std::atomic<QThread *> thread{nullptr};
    sync(window, [&] { thread = QThread::currentThread(); });
    return thread;
}

enum Destruction { ItemAlone, WithWindow, WithView, InNoWindow };

// Who asks an item for its provider, off the thread that renders its window.
enum Asker { ItemInNoWindow, WindowNotShown, GuiThreadOfShownWindow };

// What takes an item's scene graph, or its window, away.
enum ContextLoss { ReleaseResources, ReleaseResourcesHidden, HideAndShow, OtherWindow };

// What a scene goes through, again and again, in the provider thread test.
enum Cycle { HiddenAndShown, HiddenKeepingSceneGraph, WindowReleasesResources, SceneLeavesWindow, SceneMovesWindow,
             ItemDestroyed, WindowDestroyed };

// Follows, after every synchronisation of the windows it watches, the texture an item offers,
// and tells whether one is ever offered in, or deleted in, a context other than its own.
class ContextTracker : public QObject
{
public:
    explicit ContextTracker(TVXTextureFromImage *item)
        : m_item(item)
    {
    }

    // Only while the item is in `window`: another window's rendering thread is given no provider.
    void follow(QQuickWindow *window)
    {
        connect(window, &QQuickWindow::afterSynchronizing, this, [this, window] {
            if (m_item->window() == window)
                sample();
        }, Qt::DirectConnection);
    }

    std::atomic<int> made{0};
    std::atomic<int> live{0};
    std::atomic<int> offeredElsewhere{0};
    std::atomic<int> deletedElsewhere{0};
    std::atomic<int> contexts{0};

private:
    // Contexts by number: a new context may take the address of one that is gone.
    int contextNumber(QOpenGLContext *context)
    {
        if (!context)
            return 0;
        auto it = m_contexts.find(context);
        if (it != m_contexts.end())
            return *it;
        const int number = ++contexts;
        m_contexts.insert(context, number);
        connect(context, &QOpenGLContext::aboutToBeDestroyed, this, [this, context] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_contexts.remove(context);
        }, Qt::DirectConnection);
        return number;
    }

    void sample()
    {
        // The item's own thread waits for this synchronisation, as for a consumer's.
        QSGTexture *texture = m_item->textureProvider()->texture();
        if (!texture)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        const int context = contextNumber(QOpenGLContext::currentContext());
        auto it = m_madeIn.find(texture);
        if (it != m_madeIn.end()) {
            if (*it != context)
                ++offeredElsewhere;
            return;
        }
        // Textures are made in the synchronisation, so this is the context it was made in.
        m_madeIn.insert(texture, context);
        ++made;
        ++live;
        connect(texture, &QObject::destroyed, this, [this, texture] {
            --live;
            std::lock_guard<std::mutex> lock(m_mutex);
            QOpenGLContext *current = QOpenGLContext::currentContext();
            const int madeIn = m_madeIn.take(texture);
            if (current && (!m_contexts.contains(current) || m_contexts.value(current) != madeIn))
                ++deletedElsewhere;
        }, Qt::DirectConnection);
    }

    TVXTextureFromImage *m_item;
    // Qt's own locks are invisible to ThreadSanitizer; this one is not.
    std::mutex m_mutex;
    QHash<QOpenGLContext *, int> m_contexts;
    QHash<QSGTexture *, int> m_madeIn;
};

} // namespace

Q_DECLARE_METATYPE(Asker)
Q_DECLARE_METATYPE(Destruction)
Q_DECLARE_METATYPE(ContextLoss)
Q_DECLARE_METATYPE(Cycle)

class tst_TextureFromImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void newItem();
    void firstProviderCall_data();
    void firstProviderCall();
    void imageChange_data();
    void imageChange();
    void offRenderingThread_data();
    void offRenderingThread();
    void leavingWindow();
    void drawsImage_data();
    void drawsImage();
    void drawsNewImage();
    void manyImageChanges();
    void contextLoss_data();
    void contextLoss();
    void destruction_data();
    void destruction();
    void destroyedAsItsContextGoes_data();
    void destroyedAsItsContextGoes();
    void providerThreads_data();
    void providerThreads();
    void layer_data();
    void layer();
};

void tst_TextureFromImage::initTestCase()
{
    qmlRegisterType<ProbeItem>("TvxTest", 1, 0, "TextureFromImage");
}

void tst_TextureFromImage::newItem()
{
    auto item = std::make_unique<TVXTextureFromImage>();
    QVERIFY(item->isTextureProvider());
    QVERIFY(item->image().isNull());
    QVERIFY(item->flags() & QQuickItem::ItemHasContents);
}

void tst_TextureFromImage::firstProviderCall_data()
{
    QTest::addColumn<QImage>("image");
    QTest::newRow("null image") << QImage();
    QTest::newRow("image") << row({0xff0000, 0x00ff00, 0x0000ff});
}

// The first call makes the provider and a texture of the current image at once; the
// paint-node update of the same synchronisation keeps that texture, as do later ones.
void tst_TextureFromImage::firstProviderCall()
{
    QFETCH(QImage, image);
    std::atomic<bool> firstDeleted{false}; // outlives the window, which deletes the texture
    auto window = shownWindow();
    QVERIFY(window);
    auto *item = new ProbeItem(window->contentItem());
    item->setImage(image);
    QVERIFY(sync(window.get()));
    const int updatesBefore = item->paintNodeUpdates;

    QSGTextureProvider *provider = nullptr;
    QSGTextureProvider *secondCall = nullptr;
    QSGTexture *first = nullptr;
    QSGTexture *afterUpdate = nullptr;
    bool repeats = false;
    QSize size;
    item->update();
    QVERIFY(sync(window.get(),
        [&] { afterUpdate = provider ? provider->texture() : nullptr; },
        [&] {
            provider = item->textureProvider();
            first = provider ? provider->texture() : nullptr;
            if (!first)
                return;
            repeats = first->horizontalWrapMode() == QSGTexture::Repeat;
            size = first->textureSize();
            connect(first, &QObject::destroyed, [&] { firstDeleted = true; });
            secondCall = item->textureProvider();
        }));
    QVERIFY(provider);
    QVERIFY2(first, "the first call makes a texture at once");
    QVERIFY(repeats);
    if (!image.isNull())
        QCOMPARE(size, image.size());
    QCOMPARE(secondCall, provider);
    QCOMPARE(item->paintNodeUpdates, updatesBefore + 1);
    QCOMPARE(afterUpdate, first);

    QSGTexture *third = nullptr;
    item->update();
    QVERIFY(sync(window.get(), [&] { third = provider->texture(); }));
    QCOMPARE(item->paintNodeUpdates, updatesBefore + 2);
    QCOMPARE(third, first);
    QVERIFY(!firstDeleted);
    QVERIFY(!item->sawNode);
}

void tst_TextureFromImage::imageChange_data()
{
    const QImage current = row({0x102030, 0x405060});
    QTest::addColumn<QImage>("current");
    QTest::addColumn<QImage>("next");
    QTest::addColumn<bool>("changes");
    QTest::newRow("equal copy") << current << current.copy() << false;
    QTest::newRow("one pixel") << current << row({0x102030, 0x405061}) << true;
    QTest::newRow("size") << current << row({0x102030, 0x405060, 0}) << true;
    QTest::newRow("null image") << current << QImage() << true;
    QTest::newRow("from null image") << QImage() << current << true;
}

// Only a change of content emits, schedules an update and brings a new texture.
void tst_TextureFromImage::imageChange()
{
    QFETCH(QImage, current);
    QFETCH(QImage, next);
    QFETCH(bool, changes);
    auto window = shownWindow();
    QVERIFY(window);
    auto *item = new ProbeItem(window->contentItem());
    item->setImage(current);
    QSGTextureProvider *provider = nullptr;
    QVERIFY(sync(window.get(), {}, [&] { provider = item->textureProvider(); }));
    QVERIFY(provider);
    item->update(); // makes the texture again once; the flag is clear afterwards
    QSGTexture *before = nullptr;
    QVERIFY(sync(window.get(), [&] { before = provider->texture(); }));
    QVERIFY(before);
    std::atomic<bool> beforeDeleted{false};
    connect(before, &QObject::destroyed, [&] { beforeDeleted = true; });
    const int updatesBefore = item->paintNodeUpdates;

    QSignalSpy imageChanged(item, &TVXTextureFromImage::imageChanged);
    item->setImage(next);
    QCOMPARE(imageChanged.count(), changes ? 1 : 0);
    QCOMPARE(item->image(), next);

    QSGTexture *after = nullptr;
    QSize afterSize;
    bool afterRepeats = false;
    QVERIFY(sync(window.get(), [&] {
        after = provider->texture();
        afterRepeats = after && after->horizontalWrapMode() == QSGTexture::Repeat;
        afterSize = after ? after->textureSize() : QSize();
    }));
    QCOMPARE(item->paintNodeUpdates, updatesBefore + (changes ? 1 : 0));
    QVERIFY(after);
    QVERIFY(afterRepeats);
    QCOMPARE(after != before, changes);
    QCOMPARE(bool(beforeDeleted), changes);
    if (changes && !next.isNull())
        QCOMPARE(afterSize, next.size());
    QVERIFY(!item->sawNode);
}

void tst_TextureFromImage::offRenderingThread_data()
{
    QTest::addColumn<Asker>("asker");
    QTest::newRow("item in no window") << ItemInNoWindow;
    QTest::newRow("window not shown yet") << WindowNotShown;
    QTest::newRow("GUI thread of a shown window") << GuiThreadOfShownWindow;
}

// As with Qt's own providers, only the thread that renders the item's window is given one
// (under the basic loop the GUI thread does); any other is warned and given none, and the item
// serves the thread that renders all the same.
void tst_TextureFromImage::offRenderingThread()
{
    QFETCH(Asker, asker);
    const QImage image = row({0xff0000, 0x00ff00, 0x0000ff, 0xffffff});
    auto window = std::make_unique<QQuickWindow>();
    window->resize(64, 16);
    auto item = std::make_unique<ProbeItem>();
    item->setImage(image);
    if (asker != ItemInNoWindow)
        item->setParentItem(window->contentItem());
    const auto show = [&] {
        window->show();
        return QTest::qWaitForWindowExposed(window.get()) && sync(window.get());
    };
    if (asker == GuiThreadOfShownWindow)
        QVERIFY(show());
    const bool guiThreadRenders = asker == GuiThreadOfShownWindow && renderThread(window.get()) == QThread::currentThread();
    if (!guiThreadRenders)
        QTest::ignoreMessage(QtWarningMsg, "TextureFromImage::textureProvider: can only be queried on the rendering thread of an exposed window");
    QSGTextureProvider *provider = item->textureProvider();
    if (guiThreadRenders) {
        QVERIFY(provider);
        QCOMPARE(provider->thread(), QThread::currentThread());
    } else {
        QVERIFY(!provider);
    }

    if (asker == ItemInNoWindow)
        item->setParentItem(window->contentItem());
    if (asker != GuiThreadOfShownWindow)
        QVERIFY(show());
    QSGTextureProvider *rendering = nullptr;
    QThread *asked = nullptr;
    QThread *belongsTo = nullptr;
    QSize size;
    QVERIFY(sync(window.get(), [&] {
        rendering = item->textureProvider();
        asked = QThread::currentThread();
        belongsTo = rendering ? rendering->thread() : nullptr;
        size = rendering && rendering->texture() ? rendering->texture()->textureSize() : QSize();
    }));
    QVERIFY(rendering);
    QCOMPARE(belongsTo, asked);
    QCOMPARE(size, image.size());
    if (guiThreadRenders)
        QCOMPARE(rendering, provider);
}

// Leaving its window hands the provider to that window, which deletes it with its texture when
// it next synchronises; the next window's thread is given a new one.
void tst_TextureFromImage::leavingWindow()
{
    auto window = shownWindow();
    auto other = shownWindow();
    QVERIFY(window && other);
    auto item = std::make_unique<ProbeItem>();
    item->setImage(row({0xff0000, 0x00ff00, 0x0000ff, 0xffffff}));
    item->setParentItem(window->contentItem());
    QSGTextureProvider *provider = nullptr;
    QSGTexture *texture = nullptr;
    QVERIFY(sync(window.get(), [&] {
        provider = item->textureProvider();
        texture = provider ? provider->texture() : nullptr;
    }));
    QVERIFY(provider && texture);
    QPointer<QObject> providerAlive(provider);
    QPointer<QObject> textureAlive(texture);

    item->setParentItem(other->contentItem());
    QVERIFY(providerAlive);
    QVERIFY(sync(window.get()));
    QVERIFY(!providerAlive);
    QVERIFY(!textureAlive);
    QSize size;
    QVERIFY(sync(other.get(), [&] {
        QSGTextureProvider *next = item->textureProvider();
        size = next && next->texture() ? next->texture()->textureSize() : QSize();
    }));
    QCOMPARE(size, QSize(4, 1));
}

void tst_TextureFromImage::drawsImage_data()
{
    const QVector<QRgb> pixels{0xff0000, 0x00ff00, 0x0000ff, 0x804020};
    QTest::addColumn<QVector<QRgb>>("image");
    QTest::addColumn<qreal>("offset");
    QTest::addColumn<QVector<QRgb>>("drawn");
    QTest::newRow("texels") << pixels << 0.0 << pixels;
    QTest::newRow("past the right edge") << pixels << 0.5 << QVector<QRgb>{0x0000ff, 0x804020, 0xff0000, 0x00ff00};
    QTest::newRow("past the left edge") << pixels << -0.25 << QVector<QRgb>{0x804020, 0xff0000, 0x00ff00, 0x0000ff};
    QTest::newRow("whole turns") << pixels << 3.0 << pixels;
}

// A shader effect that names the item as its source reads the image, repeating horizontally.
void tst_TextureFromImage::drawsImage()
{
    QFETCH(QVector<QRgb>, image);
    QFETCH(qreal, offset);
    QFETCH(QVector<QRgb>, drawn);
    auto view = shownScene();
    QVERIFY(view);
    showImage(view.get(), row(image), offset);
    QCOMPARE(drawnTexels(view.get(), image.size()), opaque(drawn));
}

void tst_TextureFromImage::drawsNewImage()
{
    auto view = shownScene();
    QVERIFY(view);
    const QVector<QVector<QRgb>> images{
        {0xff0000, 0x00ff00, 0x0000ff, 0xffffff},
        {0xffffff, 0x00ff00, 0x0000ff, 0x101010}, // new pixels
        {0x00ffff, 0xff00ff}, // new size
    };
    for (const QVector<QRgb> &pixels : images) {
        showImage(view.get(), row(pixels));
        QCOMPARE(drawnTexels(view.get(), pixels.size()), opaque(pixels));
    }
}

// Many image changes while frames render leave one texture alive and no memory behind.
void tst_TextureFromImage::manyImageChanges()
{
    auto view = shownScene();
    QVERIFY(view);
    ProbeItem *item = sceneTexture(view.get());
    // Large enough that a texture left behind each frame shows in the memory use.
    QImage images[2] = {QImage(256, 16, QImage::Format_RGB32), QImage(256, 16, QImage::Format_RGB32)};
    images[0].fill(Qt::red);
    images[1].fill(Qt::blue);
    showImage(view.get(), images[0]);
    QSGTextureProvider *provider = nullptr;
    QVERIFY(sync(view.get(), [&] { provider = item->textureProvider(); }));
    QVERIFY(provider);
    TextureTracker tracker(view.get(), provider);

    constexpr int changes = 10000;
    constexpr int changesPerFrame = 10;
    int change = 0;
    const auto renderFrames = [&](int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            for (int i = 0; i < changesPerFrame; ++i)
                item->setImage(images[++change % 2]);
            if (!sync(view.get()))
                return false;
        }
        return true;
    };
    QVERIFY(renderFrames(100)); // warm-up: caches and pools reach their working size
    const qint64 residentBefore = residentBytes();
    QVERIFY(residentBefore > 0);
    const int seenBefore = tracker.seen;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(renderFrames(changes / changesPerFrame));
    const qint64 residentAfter = residentBytes();
    qDebug("%d image changes in %d frames, %lld ms; resident memory %+lld KiB", changes, changes / changesPerFrame,
           timer.elapsed(), (residentAfter - residentBefore) / 1024);

    QVERIFY(!tracker.wrongWrapMode);
    QCOMPARE(tracker.seen - seenBefore, changes / changesPerFrame); // one texture per frame, not per change
    QCOMPARE(tracker.live, 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their own bookkeeping grows
    // Each texture left behind would cost at least the 16 KiB of its pixels.
    QVERIFY2(residentAfter - residentBefore < 4 * 1024 * 1024,
             qPrintable(QStringLiteral("grew by %1 KiB").arg((residentAfter - residentBefore) / 1024)));
#endif
    QVERIFY(!item->sawNode);
}

void tst_TextureFromImage::destruction_data()
{
    QTest::addColumn<Destruction>("destruction");
    QTest::addColumn<bool>("withProvider");
    QTest::newRow("item alone") << ItemAlone << true;
    QTest::newRow("with its window") << WithWindow << true;
    QTest::newRow("with its view") << WithView << true;
    QTest::newRow("no provider, item alone") << ItemAlone << false;
    QTest::newRow("no provider, with its window") << WithWindow << false;
    QTest::newRow("no provider, in no window") << InNoWindow << false;
}

// The provider is deleted in its own thread, with its texture; an item that never made one
// leaves nothing to delete.
void tst_TextureFromImage::destruction()
{
    QFETCH(Destruction, destruction);
    QFETCH(bool, withProvider);
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<ProbeItem> itemInNoWindow;
    ProbeItem *item = nullptr;
    if (destruction == InNoWindow) {
        itemInNoWindow = std::make_unique<ProbeItem>();
        item = itemInNoWindow.get();
    } else if (destruction == WithView) {
        auto view = std::make_unique<QQuickView>();
        item = new ProbeItem;
        view->setContent(QUrl(), nullptr, item); // the view deletes its root item before it stops rendering
        window = std::move(view);
    } else {
        window = std::make_unique<QQuickWindow>();
        item = new ProbeItem(window->contentItem());
    }
    item->setImage(row({0xff0000, 0x00ff00}));
    if (window) {
        window->resize(64, 16);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(sync(window.get()));
    }

    QThread *creator = nullptr;
    std::atomic<QThread *> deletedIn{nullptr};
    std::atomic<bool> textureDeleted{false};
    if (withProvider) {
        QSGTexture *texture = nullptr;
        QVERIFY(sync(window.get(), [&] {
            QSGTextureProvider *provider = item->textureProvider();
            creator = QThread::currentThread();
            connect(provider, &QObject::destroyed, [&] { deletedIn = QThread::currentThread(); });
            texture = provider->texture();
            if (texture)
                connect(texture, &QObject::destroyed, [&] { textureDeleted = true; });
        }));
        QVERIFY(texture);
    }
    const int deferredDeletesBefore = Application::providerDeferredDeletes;

    if (destruction == ItemAlone)
        delete item;
    else if (destruction == InNoWindow)
        itemInNoWindow.reset();
    else
        window.reset();
    if (!withProvider) {
        QCOMPARE(Application::providerDeferredDeletes - deferredDeletesBefore, 0);
        return;
    }
    if (destruction == ItemAlone) {
        // Handed to the window's cleanup: its rendering thread deletes it at the next frame.
        QVERIFY(!deletedIn.load());
        QVERIFY(sync(window.get()));
        QVERIFY(waitUntil([&] { return deletedIn.load() != nullptr; }));
        QCOMPARE(deletedIn.load(), creator);
    } else {
        // A view deletes its root item first, and the window runs the cleanup as its scene
        // graph goes; a window's scene graph goes before its items, and the provider with it.
        // Either way on the thread that renders it.
        QCOMPARE(deletedIn.load(), creator);
    }
    QVERIFY(textureDeleted);
    QCOMPARE(Application::providerDeferredDeletes - deferredDeletesBefore, 0);
}

void tst_TextureFromImage::contextLoss_data()
{
    QTest::addColumn<ContextLoss>("loss");
    QTest::newRow("window releases its resources") << ReleaseResources;
    QTest::newRow("hidden window releases its resources") << ReleaseResourcesHidden;
    QTest::newRow("window hidden and shown") << HideAndShow;
    QTest::newRow("scene moved to another window") << OtherWindow;
}

// Whatever takes the texture's context away, the next frame draws the current image from a
// texture of the context in use, and no texture is ever used or deleted in another one.
void tst_TextureFromImage::contextLoss()
{
    QFETCH(ContextLoss, loss);
#if defined(__SANITIZE_ADDRESS__)
    // Qt's threaded loop never deletes the surface it lets a hidden window's context go with.
    if (loss == ReleaseResourcesHidden || loss == HideAndShow)
        QSKIP("Qt leaks the surface of a hidden window's released scene graph");
#endif
    const auto transient = [](QQuickWindow *window) {
        window->setPersistentSceneGraph(false);
        window->setPersistentOpenGLContext(false);
    };
    auto view = std::make_unique<QQuickView>();
    transient(view.get());
    view->setSource(QUrl::fromLocalFile(QFINDTESTDATA("texturefromimagescene.qml")));
    QCOMPARE(view->status(), QQuickView::Ready);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    ContextTracker tracker(sceneTexture(view.get()));
    tracker.follow(view.get());

    const QVector<QRgb> first{0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    const QVector<QRgb> second{0x00ffff, 0xff00ff, 0xffff00, 0x808080};
    showImage(view.get(), row(first));
    QCOMPARE(drawnTexels(view.get(), first.size()), opaque(first));

    // The threaded loop lets a hidden window's scene graph go; the basic one keeps its one
    // context for every window until the last goes. Shown again only once it has gone.
    std::atomic<bool> invalidated{false};
    connect(view.get(), &QQuickWindow::sceneGraphInvalidated, this, [&] { invalidated = true; }, Qt::DirectConnection);
    const bool threaded = renderThread(view.get()) != QThread::currentThread();
    const auto waitForInvalidation = [&] {
        if (threaded)
            QVERIFY(waitUntil([&] { return invalidated.load(); }));
        else
            QTest::qWait(50);
    };
    QQuickWindow *shown = view.get();
    std::unique_ptr<QQuickWindow> other;
    switch (loss) {
    case ReleaseResources:
        view->releaseResources();
        break;
    case ReleaseResourcesHidden:
        // Hidden with its scene graph kept, then told to let it go.
        view->setPersistentSceneGraph(true);
        view->setPersistentOpenGLContext(true);
        view->hide();
        QTest::qWait(50);
        transient(view.get());
        view->releaseResources();
        waitForInvalidation();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        break;
    case HideAndShow:
        view->hide();
        waitForInvalidation();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        break;
    case OtherWindow:
        other = std::make_unique<QQuickWindow>();
        transient(other.get());
        other->resize(view->size());
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(other.get()));
        tracker.follow(other.get());
        view->rootObject()->setParentItem(other->contentItem());
        shown = other.get();
        break;
    }

    QVERIFY(sync(shown));
    QCOMPARE(drawnTexels(shown, first.size()), opaque(first));
    showImage(view.get(), row(second));
    QCOMPARE(drawnTexels(shown, second.size()), opaque(second));
    qDebug("%d contexts, %d textures", int(tracker.contexts), int(tracker.made));
    QCOMPARE(tracker.offeredElsewhere, 0);
    QCOMPARE(tracker.deletedElsewhere, 0);
    // The window left behind deletes the old texture when it next synchronises.
    view->update();
    QTRY_COMPARE(tracker.live, 1);
    if (other) // the scene goes with the window it is in now
        view->rootObject()->setParentItem(nullptr);
}

void tst_TextureFromImage::destroyedAsItsContextGoes_data()
{
    QTest::addColumn<ContextLoss>("loss");
    QTest::newRow("window releases its resources") << ReleaseResources;
    QTest::newRow("window hidden") << HideAndShow;
}

// Items destroyed right after their window let its scene graph go, again and again, while the
// rendering thread may still be on its way out: every provider is deleted all the same, with
// its texture, and none through a deferred delete that a finished thread would never deliver.
void tst_TextureFromImage::destroyedAsItsContextGoes()
{
    QFETCH(ContextLoss, loss);
#if defined(__SANITIZE_ADDRESS__)
    if (loss == HideAndShow)
        QSKIP("Qt leaks the surface of a hidden window's released scene graph");
#endif
    constexpr int rounds = 20;
    auto view = std::make_unique<QQuickView>();
    view->setPersistentSceneGraph(false);
    view->setPersistentOpenGLContext(false);
    view->setSource(QUrl::fromLocalFile(QFINDTESTDATA("texturefromimagescene.qml")));
    QCOMPARE(view->status(), QQuickView::Ready);
    QVector<QPointer<QObject>> providers;
    QVector<QPointer<QObject>> textures;
    const int deferredDeletesBefore = Application::providerDeferredDeletes;
    for (int i = 0; i < rounds; ++i) {
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto *item = new ProbeItem(view->rootObject());
        item->setImage(row({0xff0000, 0x00ff00}));
        sceneEffect(view.get())->setProperty("source", QVariant::fromValue<QObject *>(item));
        QSGTextureProvider *provider = nullptr;
        QSGTexture *texture = nullptr;
        QVERIFY(sync(view.get(), [&] {
            provider = item->textureProvider();
            texture = provider->texture();
        }));
        QVERIFY(provider && texture);
        providers << provider;
        textures << texture;
        if (loss == ReleaseResources)
            view->releaseResources();
        else
            view->hide();
        sceneEffect(view.get())->setProperty("source", QVariant());
        delete item;
    }
    view.reset();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(10);
    }
    int left = 0;
    for (const QPointer<QObject> &provider : providers)
        left += !provider.isNull();
    QCOMPARE(left, 0);
    for (const QPointer<QObject> &texture : textures)
        QVERIFY(texture.isNull());
    QCOMPARE(Application::providerDeferredDeletes - deferredDeletesBefore, 0);
}

void tst_TextureFromImage::providerThreads_data()
{
    QTest::addColumn<Cycle>("cycle");
    QTest::newRow("window hidden and shown") << HiddenAndShown;
    QTest::newRow("window hidden and shown, scene graph kept") << HiddenKeepingSceneGraph;
    QTest::newRow("window releases its resources") << WindowReleasesResources;
    QTest::newRow("scene leaves its window and comes back") << SceneLeavesWindow;
    QTest::newRow("scene moves between windows") << SceneMovesWindow;
    QTest::newRow("item destroyed in its window") << ItemDestroyed;
    QTest::newRow("window destroyed") << WindowDestroyed;
}

// Every provider is destroyed on the thread it belongs to, the one that renders the window it
// was made for, whatever the scene goes through; and none is left behind.
void tst_TextureFromImage::providerThreads()
{
    QFETCH(Cycle, cycle);
    constexpr int rounds = 3;
    ProviderThreads &threads = ProviderThreads::instance();
    threads.reset();
    // The view only makes the scene; it is shown in windows of the test's own.
    auto view = std::make_unique<QQuickView>();
    view->setSource(QUrl::fromLocalFile(QFINDTESTDATA("texturefromimagescene.qml")));
    QCOMPARE(view->status(), QQuickView::Ready);
    QQuickItem *scene = view->rootObject();
    std::atomic<int> invalidations{0};
    const auto newWindow = [&] {
        auto window = std::make_unique<QQuickWindow>();
        window->setPersistentSceneGraph(cycle == HiddenKeepingSceneGraph);
        window->setPersistentOpenGLContext(cycle == HiddenKeepingSceneGraph);
        window->resize(scene->size().toSize());
        connect(window.get(), &QQuickWindow::sceneGraphInvalidated, this, [&] { ++invalidations; }, Qt::DirectConnection);
        window->show();
        return window;
    };
    std::unique_ptr<QQuickWindow> window = newWindow();
    std::unique_ptr<QQuickWindow> other;
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    scene->setParentItem(window->contentItem());
    QQuickWindow *shown = window.get();
    const bool threaded = renderThread(window.get()) != QThread::currentThread();

    for (int round = 0; round < rounds; ++round) {
        const QVector<QRgb> pixels = round % 2 ? QVector<QRgb>{0xffffff, 0x0000ff, 0x00ff00, 0xff0000}
                                               : QVector<QRgb>{0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
        std::unique_ptr<ProbeItem> roundItem;
        if (cycle == ItemDestroyed) {
            roundItem = std::make_unique<ProbeItem>(scene);
            roundItem->setImage(row(pixels));
            sceneEffect(view.get())->setProperty("source", QVariant::fromValue<QObject *>(roundItem.get()));
        }
        showImage(view.get(), row(pixels));
        QCOMPARE(drawnTexels(shown, pixels.size()), opaque(pixels));

        switch (cycle) {
        case HiddenAndShown:
        case HiddenKeepingSceneGraph: {
            const int before = invalidations;
            window->hide();
            // The threaded loop lets a hidden window's scene graph go unless it is kept.
            if (threaded && cycle == HiddenAndShown)
                QVERIFY(waitUntil([&] { return invalidations > before; }));
            else
                QTest::qWait(50);
            window->show();
            // A frame first: grabbing a window shown again at once may find no scene graph yet.
            QVERIFY(QTest::qWaitForWindowExposed(window.get()) && sync(window.get()));
            break;
        }
        case WindowReleasesResources:
            window->releaseResources();
            break;
        case SceneLeavesWindow:
            scene->setParentItem(nullptr);
            QVERIFY(sync(window.get()));
            scene->setParentItem(window->contentItem());
            break;
        case SceneMovesWindow:
            if (!other) {
                other = newWindow();
                QVERIFY(QTest::qWaitForWindowExposed(other.get()));
            }
            shown = shown == window.get() ? other.get() : window.get();
            scene->setParentItem(shown->contentItem());
            break;
        case ItemDestroyed:
            sceneEffect(view.get())->setProperty("source", QVariant::fromValue<QObject *>(sceneTexture(view.get())));
            roundItem.reset();
            break;
        case WindowDestroyed:
            window = newWindow();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            scene->setParentItem(window->contentItem());
            shown = window.get();
            break;
        }
    }
    window.reset();
    other.reset();
    view.reset();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(10);
    }
    qDebug("%d providers", threads.seen());
    QVERIFY(threads.seen() > 0);
    QCOMPARE(threads.live(), 0);
    QCOMPARE(threads.destroyedElsewhere(), 0);
}

void tst_TextureFromImage::layer_data()
{
    QTest::addColumn<bool>("layered");
    QTest::newRow("layer") << true;
    QTest::newRow("no layer") << false;
}

// With layer.enabled the item offers its layer, as Qt's own items do: a shader effect draws
// the item's child, which its image does not have; without, the image.
void tst_TextureFromImage::layer()
{
    QFETCH(bool, layered);
    QQuickView view;
    view.setSource(QUrl::fromLocalFile(QFINDTESTDATA("texturefromimagelayer.qml")));
    QCOMPARE(view.status(), QQuickView::Ready);
    view.rootObject()->setProperty("layered", layered);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    constexpr QRgb image = 0x0000ff;
    constexpr QRgb child = 0x00ff00;
    sceneTexture(&view)->setImage(row({image, image}));
    // Each half's centre: the child covers the left one; the layer is clear elsewhere.
    QCOMPARE(drawnTexels(&view, 2), opaque(layered ? QVector<QRgb>{child, 0} : QVector<QRgb>{image, image}));
}

int main(int argc, char **argv)
{
    Application app(argc, argv);
    tst_TextureFromImage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_texturefromimage.moc"
