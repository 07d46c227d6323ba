#ifndef TVX_TEXTUREFROMIMAGE_H
#define TVX_TEXTUREFROMIMAGE_H

#include <QtGui/QImage>
#include <QtQuick/QQuickItem>

class TVXTextureFromImageTextureProvider;

// Offers an image to the scene graph as a horizontally repeating texture, for shaders to sample.
class TVXTextureFromImage : public QQuickItem
{
    Q_OBJECT
    // The image to offer; a texture is made again only when its content changes.
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit TVXTextureFromImage(QQuickItem *parent = nullptr);
    ~TVXTextureFromImage() override;

    QImage image() const { return m_image; }
    void setImage(QImage image);

    bool isTextureProvider() const override { return true; }
    QSGTextureProvider *textureProvider() const override;

Q_SIGNALS:
    void imageChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void releaseResources() override;

private Q_SLOTS:
    // Called by Qt on the rendering thread, with the context current, when the scene graph goes.
    void invalidateSceneGraph();

private:
    Q_DISABLE_COPY(TVXTextureFromImage)

    // Made on the rendering thread at the first request, and released to the window's
    // cleanup: the thread that renders touches these only while the GUI thread waits for it.
    mutable TVXTextureFromImageTextureProvider *m_textureProvider = nullptr;
    QImage m_image;
    bool m_textureNeedsUpdate = true;
};

#endif
