#pragma once
// One open MP4 file shared by everyone who reads it: the media-information
// record and its copies, the MP4 keyframe index, the player's keyframe holder,
// the MP4 production work object and the MP4 producer each hold a counted
// reference, and the last Release closes the file. The MP4 layer's read
// handle is safe for concurrent reads, so holders on different threads may
// read through one handle at the same time.

#include <QString>
#include <cstdint>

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

// Frees a buffer the MP4 layer handed out and clears the pointer.
template <typename T>
void MP4FreeRef(T** p) {
  if (p && *p) {
    MP4Free(*p);
    *p = nullptr;
  }
}

}  // namespace orv
