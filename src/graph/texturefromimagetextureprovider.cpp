#include "graph/texturefromimagetextureprovider.h"

#include <QtQuick/QSGTexture>

TVXTextureFromImageTextureProvider::TVXTextureFromImageTextureProvider() = default;

TVXTextureFromImageTextureProvider::~TVXTextureFromImageTextureProvider()
{
    delete m_texture;
}

void TVXTextureFromImageTextureProvider::setTexture(QSGTexture *texture)
{
    delete m_texture;
    m_texture = texture;
    if (m_texture)
        m_texture->setHorizontalWrapMode(QSGTexture::Repeat);
}
