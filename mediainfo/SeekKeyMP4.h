#pragma once
// Keyframe index of the ISO base media family: answers every question
// straight from the sample tables of one video track. Sync samples are the
// keyframes; their times are the times the player shows (composition
// offsets and edit lists applied, the file's start taken away). It keeps no
// list of key times.

#include <cstdint>

#include "mediainfo/Mp4Handle.h"
#include "mediainfo/SeekKeyDirect.h"
#include "platform/mp4/Mp4File.h"

namespace orv {

class SMP4v2Handle;

class SMediaSeekKeyMP4Class : public SMediaSeekKeyDirectClass {
 public:
  SMediaSeekKeyMP4Class();
  ~SMediaSeekKeyMP4Class() override;

  // Keeps the handle for Open; the held handle survives Reset.
  void SetMp4Handle(SMP4v2Handle* handle);
  SMP4v2Handle* Mp4Handle() const { return mp4Handle_; }

  void Reset() override;
  void Close() override;
  bool Open(const QString& fileName) override;
  int32_t FrameTime(int32_t ms) override;
  int32_t NextFrameTime(int32_t ms) override;
  int32_t PrevKeyTime(int32_t ms) override;
  int32_t NextKeyTime(int32_t ms) override;

  // Chooses the video track of the held (or a newly opened) file and reads
  // what the queries need; false when anything is missing.
  bool OpenVideoTrack();

  uint32_t TrackId = 0;
  uint32_t SampleCount = 0;
  int32_t LastSampleMs = 0;
  int32_t CompositionFrameMs = 0;
  uint64_t CompositionOffsetTrack = 0;
  int32_t CompositionOffsetMs = 0;

 private:
  // The open file of the held handle, or null.
  MP4FileHandle File() const;
  // Shown time of sample `id` in ms (rounded down).
  int64_t PresentationMs(uint32_t id) const;
  // A sample decoded before every sample shown after `ms`: searches for a
  // time shown after `ms` start here.
  uint32_t SampleBefore(MP4FileHandle file, int32_t ms) const;

  SMP4v2Handle* mp4Handle_ = nullptr;
  Mp4Timeline timeline_;
};

}  // namespace orv
