#ifndef TVX_TEXTUREFROMIMAGE_H
#define TVX_TEXTUREFROMIMAGE_H

#include <QtGui/QImage>
#include <QtQuick/QQuickItem>

#include <atomic>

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
    // On the rendering thread of the item's window only, as Qt's own providers; with
    // layer.enabled, the layer.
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

    // Both cross between the GUI thread and the thread that renders, which touches them only
    // while the GUI thread waits for it: Qt orders the two with a wait ThreadSanitizer cannot
    // see, so each side releases what it wrote through these and acquires them before it reads.
    // Made on the rendering thread and deleted there (see texturefromimage.cpp).
    mutable std::atomic<TVXTextureFromImageTextureProvider *> m_textureProvider{nullptr};
    // Set with the image by setImage(); cleared by the thread that renders once its texture
    // shows the image.
    mutable std::atomic<bool> m_textureNeedsUpdate{true};
    QImage m_image;
};

#endif
