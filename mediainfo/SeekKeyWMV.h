#pragma once
// Keyframe index of Windows Media files (kind 3). ASF files offer no
// keyframe table to query, so the index reads the compressed samples of the
// best video stream through the ASF layer's synchronous reader and keeps a
// window of at most 200 clean-point times around the position shown.

#include "mediainfo/SeekKeyWindow.h"

#include <cstdint>

namespace orv {

class IWMSyncReader;

class SMediaSeekKeyWMVClass : public SMediaSeekKeyWindowClass {
 public:
  SMediaSeekKeyWMVClass();
  ~SMediaSeekKeyWMVClass() override;

  // The file: opened by Open with a synchronous reader, closed by Reset.
  void Reset() override;
  bool Open(const QString& fileName) override;
  IWMSyncReader* SyncReader = nullptr;
  uint16_t StreamNumber = 0;

  // The window: refilled from the file around the centre, continued just
  // after a reused window's end.
  void CollectKeyTimes(int32_t from, int32_t center, int32_t to, int32_t maxCount) override;
  // The first clean point at or after ms, read from the file; -1 when none
  // follows within 30 seconds.
  int32_t SearchKeyTime(int32_t ms) override;

 private:
  bool OpenReader();
  void ResetWMV();
  // The next sample of the indexed stream: its time in ms and whether it is
  // a clean point. False at the end or on a failure.
  bool NextSample(int32_t* ms, bool* clean);
};

}  // namespace orv
