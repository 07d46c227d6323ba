// One image change of TextureFromImage (setImage, then the paint-node update that makes the
// texture and replaces the old one) against a plain createTextureFromImage of the same image,
// on the rendering thread with the scene graph's context current.
#include "benchmain.h"
#include "benchglcontext.h"

#include "graphmodel.h"
#include "texturefromimage.h"

#include <QtQuick/QQuickRenderControl>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGTexture>
#include <QtQuick/QSGTextureProvider>

#include <memory>
#include <vector>

namespace {

// Lets the benchmark run the paint-node update the scene graph runs at synchronisation.
class TextureItem : public TVXTextureFromImage
{
public:
    using TVXTextureFromImage::updatePaintNode;
};

// A scene graph without a window system window: the benchmark thread renders, with the
// shared context current, as a render thread does.
class OffscreenScene
{
public:
    explicit OffscreenScene(TVXBenchGLContext *gl)
        : m_window(&m_control)
    {
        m_control.initialize(gl->context());
    }

    ~OffscreenScene()
    {
        m_control.invalidate();
    }

    QQuickWindow *window() { return &m_window; }

private:
    QQuickRenderControl m_control;
    QQuickWindow m_window;
};

// Two turns of the ring as the model hands them out: each image differs from the one before
// in its newest pixel, so an equality test scans up to there. The values run modulo a prime,
// so that the second turn never writes what the first left in a pixel.
std::vector<QImage> graphImages(int samples)
{
    TVXGraphModel model(nullptr);
    model.setSamples(samples);
    std::vector<QImage> images;
    for (int i = 0; i < 2 * samples; ++i) {
        model.appendValue(1, 1 + i % 251);
        images.push_back(model.image());
    }
    return images;
}

// samples: the image's width; upload: 1 also binds the new texture, which uploads it, as the
// consumer's next frame does.
void imageChange(benchmark::State &state, bool floor)
{
    TVXBenchGLContext *gl = TVXBenchGLContext::instance();
    if (!gl) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const int samples = int(state.range(0));
    const bool upload = state.range(1) != 0;
    const std::vector<QImage> images = graphImages(samples);

    OffscreenScene scene(gl);
    QQuickWindow *window = scene.window();
    std::unique_ptr<TextureItem> item(new TextureItem);
    item->setParentItem(window->contentItem());
    QSGTextureProvider *provider = item->textureProvider();
    item->updatePaintNode(nullptr, nullptr);

    // The floor treats its texture as the provider does: one is kept, set to repeat, and
    // deleted when the next one is made.
    std::unique_ptr<QSGTexture> floorTexture(window->createTextureFromImage(images.back()));
    size_t i = 0;
    for (auto _ : state) {
        const QImage &image = images[i++ % images.size()];
        if (floor) {
            floorTexture.reset(window->createTextureFromImage(image));
            floorTexture->setHorizontalWrapMode(QSGTexture::Repeat);
            if (upload)
                floorTexture->bind();
        } else {
            item->setImage(image);
            item->updatePaintNode(nullptr, nullptr);
            if (upload)
                provider->texture()->bind();
        }
    }
    floorTexture.reset();
    item.reset();
    // The provider, and its texture, go at deferred deletion with the context still current.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

void tvxRegisterBenchmarks()
{
    TVXBenchGLContext::instance();
    for (const bool floor : {false, true}) {
        benchmark::RegisterBenchmark(floor ? "TextureFromImageFloor" : "TextureFromImage", imageChange, floor)
                ->ArgNames({"samples", "upload"})
                ->ArgsProduct({{100, 1000}, {0, 1}})
                ->Unit(benchmark::kMicrosecond);
    }
}
