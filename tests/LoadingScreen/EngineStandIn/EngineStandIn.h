// What the engine stand-in draws on every _TobRender, for tests that read its
// window back: the background colour over the whole client area, then from
// the top-left margin, each line at its own top:
//   the game's name   (configuration key "game", else the package header's
//                      data name), bold, ENGINE_STANDIN_NAME_HEIGHT;
//   "Host: " and the configuration's "host" (else "cdnhost", else "none");
//   "Frame N", N the number of _TobRender calls since _TobCreate;
// then a square of ENGINE_STANDIN_SQUARE pixels in the square colour whose
// left edge moves ENGINE_STANDIN_STEP pixels a frame across the width. Texts
// are white, in ENGINE_STANDIN_FACE (a Chinese face name: a prefix's font
// substitutes map it to a CJK font), antialiased (ClearType off), on a
// transparent background.
#pragma once

#define ENGINE_STANDIN_BACKGROUND RGB(0x12, 0x34, 0x56)
#define ENGINE_STANDIN_FACE L"\u9ed1\u4f53"
#define ENGINE_STANDIN_MARGIN 24
#define ENGINE_STANDIN_NAME_TOP 24
#define ENGINE_STANDIN_NAME_HEIGHT 32
#define ENGINE_STANDIN_HOST_TOP 72
#define ENGINE_STANDIN_FRAME_TOP 100
#define ENGINE_STANDIN_LINE_HEIGHT 20
#define ENGINE_STANDIN_SQUARE 48
#define ENGINE_STANDIN_STEP 6
#define ENGINE_STANDIN_SQUARE_COLOUR RGB(0xF0, 0xA0, 0x28)
