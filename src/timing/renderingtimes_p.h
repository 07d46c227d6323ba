#ifndef TVX_RENDERINGTIMES_P_H
#define TVX_RENDERINGTIMES_P_H

#include "renderingtimes.h"

// Reaches the item's render timer in the timing of the window it follows (null while it
// follows none), so that tests can watch the method in force from the thread that renders.
class TVXRenderingTimesPrivate
{
public:
    static RenderTimer *renderTimer(TVXRenderingTimes *item);
};

#endif
