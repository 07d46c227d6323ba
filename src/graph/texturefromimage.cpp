#include "graph/texturefromimage.h"
#include "graph/texturefromimagetextureprovider.h"

#include <QtQuick/QQuickWindow>

TVXTextureFromImage::TVXTextureFromImage(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

TVXTextureFromImage::~TVXTextureFromImage()
{
    // The provider belongs to the rendering thread; it and its texture die there.
    if (m_textureProvider)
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
    if (m_textureNeedsUpdate && m_textureProvider) {
        m_textureProvider->setTexture(window()->createTextureFromImage(m_image));
        m_textureNeedsUpdate = false;
    }
    return nullptr;
}
