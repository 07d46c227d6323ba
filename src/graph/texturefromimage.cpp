// Who owns what, and which thread touches which field:
// - The item belongs to the GUI thread, which runs its constructor, destructor, setImage()
//   and releaseResources(). The thread that renders the window runs updatePaintNode(),
//   textureProvider() and invalidateSceneGraph(), only while the GUI thread waits for it.
//   m_image, m_textureNeedsUpdate and m_textureProvider cross between the two: each side
//   releases what it wrote through the two atomics and acquires them before it reads, so that
//   ThreadSanitizer sees the order Qt gives them.
// - The provider is made by the first textureProvider() call, which only the thread that
//   renders the item's window may make (in the synchronisation), and belongs to that thread
//   with its texture. It dies there too: at invalidateSceneGraph(), as the scene graph goes,
//   or handed to the window's cleanup when the item leaves the window (releaseResources()) or
//   is destroyed in it, which that thread runs at its next synchronisation or as its scene
//   graph goes.
#include "texturefromimage.h"
#include "texturefromimagetextureprovider.h"

#include <QtCore/QRunnable>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtQuick/QQuickWindow>

namespace {

// Deletes a provider, and its texture, on the rendering thread of the window it was made for.
class ProviderCleanup : public QRunnable
{
public:
    // Handed to the rendering thread under a lock of Qt's: the atomic shows the hand-over.
    explicit ProviderCleanup(TVXTextureFromImageTextureProvider *provider)
    {
        m_provider.store(provider, std::memory_order_release);
    }
    // Run and deleted by that thread at its next synchronisation, or as its scene graph goes.
    // A window drops jobs unrun only once its scene graph has gone, and the item's provider
    // with it (invalidateSceneGraph()): none is expected here then, and none would leak.
    ~ProviderCleanup() override { delete m_provider.load(std::memory_order_acquire); }

    void run() override {}

private:
    std::atomic<TVXTextureFromImageTextureProvider *> m_provider;
};

// Qt's render loops move a window's OpenGL context to the thread that renders it: the GUI
// thread under the basic loop, the window's own under the threaded one.
bool rendersOnThisThread(const QQuickWindow *window)
{
    const QOpenGLContext *context = window ? window->openglContext() : nullptr;
    return context && context->thread() == QThread::currentThread();
}

} // namespace

TVXTextureFromImage::TVXTextureFromImage(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    // What the rendering thread reads first: acquired, it shows the item as made here.
    m_textureProvider.store(nullptr, std::memory_order_release);
}

TVXTextureFromImage::~TVXTextureFromImage()
{
    // After the rendering thread's last writes: the item's memory goes.
    (void)m_textureNeedsUpdate.load(std::memory_order_acquire);
    // A provider is made in a window only, and leaving one hands it over: the item is in its window.
    TVXTextureFromImageTextureProvider *provider = m_textureProvider.load(std::memory_order_acquire);
    if (provider && window())
        window()->scheduleRenderJob(new ProviderCleanup(provider), QQuickWindow::AfterSynchronizingStage);
}

void TVXTextureFromImage::setImage(QImage image)
{
    if (!(image != m_image))
        return;
    // Replaced only after the rendering thread's last read of it, which cleared the flag.
    (void)m_textureNeedsUpdate.load(std::memory_order_acquire);
    m_image = std::move(image);
    m_textureNeedsUpdate.store(true, std::memory_order_release);
    update();
    Q_EMIT imageChanged();
}

QSGTextureProvider *TVXTextureFromImage::textureProvider() const
{
    // With a layer, the item shows the layer, as Qt's own providers do.
    if (QQuickItem::isTextureProvider())
        return QQuickItem::textureProvider();
    QQuickWindow *w = window();
    if (!rendersOnThisThread(w)) {
        qWarning("TextureFromImage::textureProvider: can only be queried on the rendering thread of an exposed window");
        return nullptr;
    }
    if (TVXTextureFromImageTextureProvider *provider = m_textureProvider.load(std::memory_order_acquire))
        return provider;
    auto *provider = new TVXTextureFromImageTextureProvider;
    // Of the image setImage() left.
    (void)m_textureNeedsUpdate.load(std::memory_order_acquire);
    provider->setTexture(w->createTextureFromImage(m_image));
    m_textureNeedsUpdate.store(false, std::memory_order_release);
    m_textureProvider.store(provider, std::memory_order_release);
    return provider;
}

QSGNode *TVXTextureFromImage::updatePaintNode(QSGNode *, UpdatePaintNodeData *)
{
    TVXTextureFromImageTextureProvider *provider = m_textureProvider.load(std::memory_order_acquire);
    if (provider && m_textureNeedsUpdate.load(std::memory_order_acquire)) {
        provider->setTexture(window()->createTextureFromImage(m_image));
        m_textureNeedsUpdate.store(false, std::memory_order_release);
    }
    return nullptr;
}

void TVXTextureFromImage::releaseResources()
{
    // Leaving the window: its context made the texture, so its rendering thread deletes it,
    // and the next window's consumers get a new provider.
    if (TVXTextureFromImageTextureProvider *provider = m_textureProvider.exchange(nullptr, std::memory_order_acq_rel))
        window()->scheduleRenderJob(new ProviderCleanup(provider), QQuickWindow::AfterSynchronizingStage);
}

void TVXTextureFromImage::invalidateSceneGraph()
{
    // The context goes, and the provider with its texture, as Qt's own providers do: the
    // consumers' nodes go too, and the next scene graph's ask for a new provider.
    delete m_textureProvider.exchange(nullptr, std::memory_order_acq_rel);
}
