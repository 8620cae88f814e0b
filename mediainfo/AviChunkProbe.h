#pragma once
// Which AVI and OpenDML structures a file holds (from its RIFF chunk tree),
// and the frame rate of an AVI file's first video stream.

#include <QString>
#include <cstdint>

namespace orv {

// Every given flag is set to 0 first, then to 1 when found: an 'AVI ' RIFF
// form; an idx1 chunk among the chunks after the form type; a LIST hdrl with
// a LIST odml behind it; an indx chunk inside hdrl/strl; an AVIX RIFF form.
// A file that cannot be opened (or is no regular file) leaves every flag 0.
void ProbeAviChunks(const QString& path, uint8_t* isAvi, uint8_t* hasIdx1, uint8_t* hasAvix, uint8_t* hasIndx,
                    uint8_t* hasOdml);

// Frames per second of the first video stream; 0 when none can be read.
void GetAviVideoFrameRate(const QString& path, float* frameRate);

}  // namespace orv
