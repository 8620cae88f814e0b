#pragma once
// One open MP4 file shared by everyone who reads it: the media-information
// record and its copies, the MP4 keyframe index, the player's keyframe holder,
// the MP4 production work object and the MP4 producer each hold a counted
// reference, and the last Release closes the file. The MP4 layer's read
// handle is safe for concurrent reads, so holders on different threads may
// read through one handle at the same time.

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/Com.h"
#include "platform/mp4/Mp4File.h"

namespace orv {

class SMP4v2Handle : public IUnknown, private RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  // Answers 0 when this call dropped the last reference (the file is closed
  // and the object destroyed), nonzero otherwise.
  uint32_t Release() override;

  // Closes any file held, keeps the path and opens the file for reading.
  // False (with no file and an empty name) when the MP4 layer cannot read it.
  bool Open(const QString& path);
  // Closes the file when one is open and empties FileName.
  void Close();

  MP4FileHandle File = MP4_INVALID_FILE_HANDLE;
  QString FileName;

 private:
  friend SMP4v2Handle* NewMP4v2Handle();
  SMP4v2Handle() = default;
  ~SMP4v2Handle() override;
};

// A new handle with one reference (the creator's), no file and an empty name.
SMP4v2Handle* NewMP4v2Handle();

// Points a holder's slot at `handle`: takes a reference on the new handle,
// then drops the one the slot held (nullptr just drops it). A failing release
// must not take the holder down, so it is swallowed.
void SetMp4HandleRef(SMP4v2Handle*& slot, SMP4v2Handle* handle);

// Frame duration and typical composition offset of a video track, used to
// turn decode times of sync samples into presentation times. frameMs is
// 1000 / frame rate (60 frames per second when the rate reads below 0.1);
// the offsets are the average non-zero composition offset of sync samples 2
// to 10, 0 when there is none.
void EstimateCompositionOffset(MP4FileHandle file, MP4TrackId track, int32_t* frameMs, int32_t* offsetMs,
                               uint64_t* offsetTrackUnits);

// The player's timeline for one MP4 file, as libavformat presents it: a
// sample is shown at its decode time plus its composition offset, moved by
// its track's edit list (leading empty edits added, the media time taken
// away), less the file's start, the earliest shown start of its tracks.
// Every time the user sees or sets is on this timeline.
class Mp4Timeline {
 public:
  // Reads the edit lists and the start of the file's tracks.
  void Load(MP4FileHandle file);
  // Shown time in µs of a time in track units (a decode time, or a decode
  // time plus a composition offset); may be negative before the start.
  int64_t ShownUs(MP4TrackId track, int64_t units) const;
  // The track time in units shown at `shownUs` (the inverse, rounded down).
  int64_t TrackUnits(MP4TrackId track, int64_t shownUs) const;
  // Shown time of a sample's presentation (decode time plus composition
  // offset, a negative offset counting as one).
  int64_t SampleShownUs(MP4TrackId track, MP4SampleId sample) const;
  // Shown time of the start of a sample's decode span.
  int64_t SampleDecodeShownUs(MP4TrackId track, MP4SampleId sample) const;
  // Where the track's pictures or sound end on the timeline: the latest
  // shown end among its last samples up to `lastSample`; INT64_MIN when it
  // has none.
  int64_t TrackShownEndUs(MP4TrackId track, MP4SampleId lastSample) const;
  // Where the file ends on the timeline: its tracks' latest end (0 when
  // nothing is shown).
  int64_t FileShownEndUs() const;

 private:
  struct Track {
    MP4TrackId id = 0;
    uint32_t timeScale = 0;
    int64_t mediaTime = 0;  // track units
    int64_t emptyUs = 0;
    int64_t editEndUs = INT64_MAX;  // on the movie timeline, where the edit stops showing media
  };
  const Track* Find(MP4TrackId id) const;
  MP4FileHandle file_ = MP4_INVALID_FILE_HANDLE;
  std::vector<Track> tracks_;
  int64_t startUs_ = 0;  // the file's start on the movie timeline, taken away from every shown time
};

// Frees a buffer the MP4 layer handed out and clears the pointer.
template <typename T>
void MP4FreeRef(T** p) {
  if (p && *p) {
    MP4Free(*p);
    *p = nullptr;
  }
}

}  // namespace orv
