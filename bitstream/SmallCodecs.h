#pragma once
// Frame handlers of the families whose frame header tells the picture type in
// its first bits: MS-MPEG-4 versions 1 to 3 and WMV1 (`MsMpeg4FrameType`),
// WMV2 (`Wmv2FrameType`), VP3 and Theora (`Vp3FrameType`), VP5
// (`Vp5FrameType`) and VP6 (`Vp6FrameType`). They are declared with the other
// handlers in Bitstream.h; this header only names where they live.

#include "bitstream/Bitstream.h"
