#ifndef TVX_RENDERINGTIMES_P_H
#define TVX_RENDERINGTIMES_P_H

#include "timing/renderingtimes.h"

// Reaches the render timer of the window the item follows (null while it follows none), so
// that tests can watch the method in force from the thread that renders.
class TVXRenderingTimesPrivate
{
public:
    static RenderTimer *renderTimer(TVXRenderingTimes *item);
};

#endif
