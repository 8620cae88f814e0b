#pragma once
// Keyframe index of the files that only libavformat reads (MPEG program and
// transport streams, Ogg, RealMedia, Matroska, FLV, ...), and the fallback
// for every other kind. libavformat offers no keyframe table, so the index
// keeps a window of at most 200 key times around the position shown, found by
// seeking the file and reading packets of one video stream.

#include "mediainfo/SeekKeyWindow.h"

#include <cstdint>
#include <memory>

struct AVFormatContext;

namespace orv {

class SFFMpegFmtClass;

class SMediaSeekKeyFFMClass : public SMediaSeekKeyWindowClass {
 public:
  SMediaSeekKeyFFMClass();
  ~SMediaSeekKeyFFMClass() override;

  // The file: opened by Open through the engine, closed by Reset.
  void Reset() override;
  bool Open(const QString& fileName) override;
  std::unique_ptr<SFFMpegFmtClass> Engine;
  AVFormatContext* FormatContext = nullptr;  // owned by Engine
  int32_t StreamIndex = -1;

  // The window: refilled from the file around the centre, read again 1 s
  // before a reused window's end.
  void CollectKeyTimes(int32_t from, int32_t center, int32_t to, int32_t maxCount) override;
  // The last keyframe at or before ms, read from the file; the first one
  // past ms when none lies before it; -1 when none.
  int32_t SearchKeyTime(int32_t ms) override;
  // Seek-and-read passes of the last SearchKeyTime (for tests).
  int32_t SearchPasses = 0;
  // How far the video's times start past the file's other streams (ms),
  // taken off every key time; 0 for nearly every file.
  int64_t StreamShiftMs = 0;

 private:
  bool OpenStream();
  void ResetFFM();
  // Seeks to from and reads keyframes: the last one at or before ms, and the
  // first one past it. False when nothing at all was read.
  bool ReadKeysAround(int32_t from, int32_t ms, int32_t* atOrBefore, int32_t* past);
  void LearnStreamShift();
  // The engine's seek and key search on the index's own timeline.
  bool SeekTo(int32_t ms);
  bool FindNextKey(int64_t* lastTs, int32_t* keyMs, int32_t limitMs, int32_t afterMs);
};

}  // namespace orv
