#ifndef TVX_TESTS_RENDERFRAMES_H
#define TVX_TESTS_RENDERFRAMES_H

class QQuickWindow;

// Requests `n` frames one after the other and returns once each has been swapped; false if
// one does not come within 5 s.
bool renderFrames(QQuickWindow *window, int n = 1);

// Shows the window and, once it is exposed, renders `n` frames.
bool showAndRender(QQuickWindow *window, int n = 2);

#endif
