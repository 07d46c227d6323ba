// Who owns what, and which thread touches which field:
// - The item belongs to the GUI thread, which runs its constructor, destructor, setImage()
//   and releaseResources(). m_image and m_textureNeedsUpdate are written there and read by the
//   thread that renders the window only while the GUI thread waits for the synchronisation.
// - The provider is made by the first textureProvider() call, on the thread that renders (in
//   the synchronisation, while the GUI thread waits), and belongs to that thread with its
//   texture: it drops the texture at invalidateSceneGraph() there, and dies there too, handed
//   to the window's cleanup when the item leaves the window (releaseResources()) or is
//   destroyed in it. A window that goes first drops the job unrun, and the job's end deletes
//   the provider then, its rendering thread stopped.
// - A provider asked for out of any window belongs to the thread that asked, the GUI thread,
//   and is deleted later there.
#include "texturefromimage.h"
#include "texturefromimagetextureprovider.h"

#include <QtCore/QRunnable>
#include <QtQuick/QQuickWindow>

#include <utility>

namespace {

// Deletes a provider, and its texture, on the rendering thread of the window it was made for.
class ProviderCleanup : public QRunnable
{
public:
    explicit ProviderCleanup(TVXTextureFromImageTextureProvider *provider)
        : m_provider(provider)
    {
    }
    // Run or dropped unrun by a window that goes: either way the provider goes with the job.
    ~ProviderCleanup() override { delete m_provider; }

    void run() override {}

private:
    TVXTextureFromImageTextureProvider *m_provider;
};

} // namespace

TVXTextureFromImage::TVXTextureFromImage(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

TVXTextureFromImage::~TVXTextureFromImage()
{
    if (!m_textureProvider)
        return;
    if (QQuickWindow *w = window())
        w->scheduleRenderJob(new ProviderCleanup(m_textureProvider), QQuickWindow::AfterSynchronizingStage);
    else
        m_textureProvider->deleteLater();
}

void TVXTextureFromImage::setImage(QImage image)
{
    if (!(image != m_image))
        return;
    m_image = image;
    Q_EMIT imageChanged();
    m_textureNeedsUpdate = true;
    update();
}

QSGTextureProvider *TVXTextureFromImage::textureProvider() const
{
    if (m_textureProvider)
        return m_textureProvider;
    m_textureProvider = new TVXTextureFromImageTextureProvider;
    // Outside a window there is nothing to make a texture with; the provider stays
    // empty and the first paint-node update in a window fills it (the flag is still set).
    if (QQuickWindow *w = window())
        m_textureProvider->setTexture(w->createTextureFromImage(m_image));
    return m_textureProvider;
}

QSGNode *TVXTextureFromImage::updatePaintNode(QSGNode *, UpdatePaintNodeData *)
{
    if (m_textureProvider && m_textureNeedsUpdate) {
        m_textureProvider->setTexture(window()->createTextureFromImage(m_image));
        m_textureNeedsUpdate = false;
    }
    return nullptr;
}

void TVXTextureFromImage::releaseResources()
{
    // Leaving the window: its context made the texture, so its rendering thread deletes it,
    // and the next window's consumers get a new provider.
    if (!m_textureProvider)
        return;
    window()->scheduleRenderJob(new ProviderCleanup(std::exchange(m_textureProvider, nullptr)),
                                QQuickWindow::AfterSynchronizingStage);
    m_textureNeedsUpdate = true;
}

void TVXTextureFromImage::invalidateSceneGraph()
{
    // The context goes: its texture goes now, on this thread. Consumers keep the provider,
    // which the next paint-node update fills again from the current image.
    if (m_textureProvider) {
        m_textureProvider->setTexture(nullptr);
        m_textureNeedsUpdate = true;
    }
}
