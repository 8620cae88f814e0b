#pragma once
// Keyframe index of the files that only libavformat reads (MPEG program and
// transport streams, Ogg, RealMedia, Matroska, FLV, ...), and the fallback
// for every other kind. libavformat offers no keyframe table, so the index
// keeps a window of at most 200 key times around the position shown, found by
// seeking the file and reading packets of one video stream.

#include "mediainfo/SeekKeyRoot.h"

#include <cstdint>
#include <memory>

struct AVFormatContext;

namespace orv {

class SFFMpegFmtClass;

class SMediaSeekKeyFFMClass : public SMediaSeekKeyRootClass {
 public:
  SMediaSeekKeyFFMClass();
  ~SMediaSeekKeyFFMClass() override;

  void Reset() override;
  void Close() override;
  bool Open(const QString& fileName) override;
  void CollectKeyTimes(int32_t from, int32_t center, int32_t to, int32_t maxCount) override;
  int32_t FindKeyTime(int32_t ms) override;
  int32_t FrameTime(int32_t ms) override;
  int32_t NextFrameTime(int32_t ms) override;
  int32_t PrevKeyTime(int32_t ms) override;
  int32_t NextKeyTime(int32_t ms) override;

  // The first keyframe read after a seek to ms; -1 when none.
  int32_t SearchKeyTime(int32_t ms);

  std::unique_ptr<SFFMpegFmtClass> Engine;
  AVFormatContext* FormatContext = nullptr;  // owned by Engine
  int32_t StreamIndex = -1;
  int32_t KeyTimeBuffers[2][kSeekKeyMaxTimes] = {};
  int32_t* KeyTimes = KeyTimeBuffers[0];  // the current window, rising times
  int32_t KeyTimeCount = 0;

 private:
  bool OpenStream();
  void ResetFFM();
};

}  // namespace orv
