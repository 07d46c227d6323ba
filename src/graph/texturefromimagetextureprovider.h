#ifndef TVX_TEXTUREFROMIMAGETEXTUREPROVIDER_H
#define TVX_TEXTUREFROMIMAGETEXTUREPROVIDER_H

#include <QtQuick/QSGTextureProvider>

// Holds the one texture a TextureFromImage item offers; lives in the rendering thread.
class TVXTextureFromImageTextureProvider : public QSGTextureProvider
{
    Q_OBJECT

public:
    TVXTextureFromImageTextureProvider();
    ~TVXTextureFromImageTextureProvider() override;

    QSGTexture *texture() const override { return m_texture; }

    // Takes ownership of `texture` (null accepted), deletes the previous one and makes it repeat horizontally.
    void setTexture(QSGTexture *texture);

private:
    Q_DISABLE_COPY(TVXTextureFromImageTextureProvider)

    QSGTexture *m_texture = nullptr;
};

#endif
