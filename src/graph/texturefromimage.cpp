#include "graph/texturefromimage.h"
#include "graph/texturefromimagetextureprovider.h"

#include <QtCore/QRunnable>
#include <QtCore/QThread>
#include <QtQuick/QQuickWindow>

namespace {

// Deletes a provider, and its texture, on the rendering thread of the window it was made for.
class ProviderCleanup : public QRunnable
{
public:
    explicit ProviderCleanup(TVXTextureFromImageTextureProvider *provider)
        : m_provider(provider)
    {
    }
    // A window that never rendered again drops its jobs unrun; its provider then holds no
    // texture of a context that still exists.
    ~ProviderCleanup() override { delete m_provider.exchange(nullptr, std::memory_order_acq_rel); }

    void run() override { delete m_provider.exchange(nullptr, std::memory_order_acq_rel); }

private:
    // Handed from the GUI thread to the rendering thread under a lock of Qt's.
    std::atomic<TVXTextureFromImageTextureProvider *> m_provider;
};

} // namespace

TVXTextureFromImage::TVXTextureFromImage(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

TVXTextureFromImage::~TVXTextureFromImage()
{
    TVXTextureFromImageTextureProvider *provider = m_textureProvider.load(std::memory_order_acquire);
    if (!provider)
        return;
    // The provider belongs to the rendering thread; it and its texture die there. A window
    // stops that thread before it deletes its items, and a finished thread delivers no more
    // events, so then nothing else can delete the provider and nothing else can still use it.
    QThread *thread = provider->thread();
    if (thread && !thread->isFinished())
        provider->deleteLater();
    else
        delete provider;
}

void TVXTextureFromImage::setImage(QImage image)
{
    if (!(image != m_image))
        return;
    m_image = image;
    Q_EMIT imageChanged();
    m_textureNeedsUpdate.store(true, std::memory_order_release); // after m_image
    update();
}

QSGTextureProvider *TVXTextureFromImage::textureProvider() const
{
    if (TVXTextureFromImageTextureProvider *provider = m_textureProvider.load(std::memory_order_relaxed))
        return provider;
    auto *provider = new TVXTextureFromImageTextureProvider;
    m_textureNeedsUpdate.load(std::memory_order_acquire); // m_image as the last setImage left it
    // Outside a window there is nothing to make a texture with; the provider stays
    // empty and the first paint-node update in a window fills it (the flag is still set).
    if (QQuickWindow *w = window())
        provider->setTexture(w->createTextureFromImage(m_image));
    m_textureProvider.store(provider, std::memory_order_release);
    return provider;
}

QSGNode *TVXTextureFromImage::updatePaintNode(QSGNode *, UpdatePaintNodeData *)
{
    TVXTextureFromImageTextureProvider *provider = m_textureProvider.load(std::memory_order_relaxed);
    if (provider && m_textureNeedsUpdate.load(std::memory_order_acquire)) {
        provider->setTexture(window()->createTextureFromImage(m_image));
        m_textureNeedsUpdate.store(false, std::memory_order_relaxed);
    }
    return nullptr;
}

void TVXTextureFromImage::releaseResources()
{
    // Leaving the window: its context made the texture, so its rendering thread deletes it.
    if (TVXTextureFromImageTextureProvider *provider = takeProvider())
        window()->scheduleRenderJob(new ProviderCleanup(provider), QQuickWindow::AfterSynchronizingStage);
}

void TVXTextureFromImage::invalidateSceneGraph()
{
    // The context goes: its texture goes now, on this thread. Consumers keep the provider,
    // which the next paint-node update fills again from the current image.
    if (TVXTextureFromImageTextureProvider *provider = m_textureProvider.load(std::memory_order_relaxed)) {
        provider->setTexture(nullptr);
        m_textureNeedsUpdate.store(true, std::memory_order_relaxed);
    }
}

TVXTextureFromImageTextureProvider *TVXTextureFromImage::takeProvider()
{
    m_textureNeedsUpdate.store(true, std::memory_order_relaxed);
    return m_textureProvider.exchange(nullptr, std::memory_order_acq_rel);
}
