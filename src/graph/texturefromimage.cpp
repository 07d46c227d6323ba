#include "graph/texturefromimage.h"
#include "graph/texturefromimagetextureprovider.h"

#include <QtCore/QThread>
#include <QtQuick/QQuickWindow>

TVXTextureFromImage::TVXTextureFromImage(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

TVXTextureFromImage::~TVXTextureFromImage()
{
    if (!m_textureProvider)
        return;
    // The provider belongs to the rendering thread; it and its texture die there. A window
    // stops that thread before it deletes its items, and a finished thread delivers no more
    // events, so then nothing else can delete the provider and nothing else can still use it.
    QThread *thread = m_textureProvider->thread();
    if (thread && !thread->isFinished())
        m_textureProvider->deleteLater();
    else
        delete m_textureProvider;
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
    if (m_textureNeedsUpdate && m_textureProvider) {
        m_textureProvider->setTexture(window()->createTextureFromImage(m_image));
        m_textureNeedsUpdate = false;
    }
    return nullptr;
}
