#pragma once
// The MP4 join producer: clones the first clip's tracks into a new MP4 file,
// moves each clip's start back to a sync sample and its end to the sample
// that covers it, and copies the compressed samples of all tracks
// interleaved, rewriting their durations so that the clips follow each other
// without gaps. Never decodes.

#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/H264FreshStart.h"
#include "bitstream/H264PictureOrder.h"
#include "mediainfo/Mp4Handle.h"
#include "platform/mp4/Mp4File.h"
#include "mediainfo/Mp4TrackAnalysis.h"
#include "produce/PdceRoot.h"
#include "produce/PdceThread.h"
#include "produce/StagedOutput.h"

namespace orv {

class KsMediaInfo;

class SPdceLLessMp4 : public SPdceLLess, public SMp4TrackAnalyser {
 public:
  SPdceLLessMp4();
  ~SPdceLLessMp4() override;

  // The whole join with its closing log line; deletes an output that was
  // created but never copied into when the run fails.
  HRESULT Run() override;
  HRESULT Produce();

  // The lead track (video, else sound, else the first) moves to the front.
  void OrderTracks();
  // Adds the output track of a source track of the current file; false when
  // it can neither be cloned nor created.
  bool AddOutputTrack(SMP4TrackInfo* track);
  // Writes the request's rotation into the output video track's header.
  void SetRotationMatrix(MP4TrackId id, uint32_t width, uint32_t height);
  // Creates an output track from the track's own fields; 0 when it cannot.
  MP4TrackId CreateOutputTrack(SMP4TrackInfo* track);
  void CutStart();
  // lastClip: the clip is the run's last, whose end the output's edit can hide.
  void CutEnd(bool lastClip = false);
  HRESULT CopyClip();
  // Copies the track's sample CurrentSample; false when it could not be read
  // or written (the failure is logged).
  bool CopySample(SMP4TrackInfo* track);
  // After a failed read of the track's CurrentSample: true when the file
  // ends before that sample's bytes and no later sample of the track can be
  // read either (a missing tail); false for a damaged sample.
  bool DataEndsAt(SMP4TrackInfo* track);
  void ReportClipProgress(int64_t msIntoClip);
  // Output time at which the next clip begins, after the current one.
  int64_t NextClipStartUs() const;
  // NAL unit length bytes of the current clip's samples as they are written
  // (after re-framing to the output's lengths).
  static int SampleNalLengthSize(const SMP4TrackInfo* track) {
    return track->ConvertNalLengths ? track->OutNalLengthSize : track->ClipNalLengthSize;
  }
  // Makes the current clip's H.264/H.265 parameter sets ready to go in band
  // at its sync samples when the track needs that; the first clip's set-up
  // becomes the header's.
  void PrepareParamSets(SMP4TrackInfo* track, bool firstClip);
  // Before the first clip is written: marks each H.264/H.265 track whose
  // set-up differs from the header's in some other clip's file. Leaves
  // another file current.
  // False when clips must be re-framed but the output's header could not take
  // the 4-byte length size they are re-framed to.
  bool DecideParamSets(const KsMediaInfo* firstInfo, KsMediaInfo* scratch, const QString& firstFile);

  MP4FileHandle Output = MP4_INVALID_FILE_HANDLE;
  std::vector<SMP4TrackInfo*> Tracks;  // the output's tracks; records of the first clip's table
  uint32_t TrackCount = 0;
  int32_t LeadIsVideo = 0;
  // Times are on the player's timeline of the current file (shown times,
  // µs) and on the output's presentation timeline (after its edit lists).
  int64_t CutStartUs = 0;      // shown time of the lead's first sample of the clip
  int64_t ClipOutStartUs = 0;  // output time at which the clip begins
  int64_t OutEndUs = 0;        // latest shown end of any sample written
  uint32_t SkippedSamples = 0; // unreadable samples left out during the run

 private:
  MP4FileHandle Source() const;
  void CloseOutput(bool* closedOk);
  // The sample of a track whose shown decode span holds `shownUs`; 0 before
  // its first sample, SampleCount + 1 past its last.
  uint32_t SampleAtShown(const SMP4TrackInfo* track, int64_t shownUs) const;
  // Output edit of a track, from the shown decode time of its first sample.
  void SetOutputEdit(SMP4TrackInfo* track, int64_t firstDecodeShownUs);

  Mp4Timeline timeline_;  // of the current clip's file
  MP4FileHandle timelineFile_ = MP4_INVALID_FILE_HANDLE;  // the file timeline_ was loaded from
  // The file whose tracks were last matched to the output's (a later clip);
  // the handles stay open for the run, so a handle names one file.
  MP4FileHandle matchedFile_ = MP4_INVALID_FILE_HANDLE;
  // The file the tracks' parameter-set decision was made for.
  MP4FileHandle paramSetsFile_ = MP4_INVALID_FILE_HANDLE;

  StagedOutput staged_;  // the temporary file the run writes

  // H.264 lead track: a clip that starts on an open GOP's key starts afresh
  // (see H264FreshStart.h); the key's leading pictures are left out.
  // Answers the samples after the track's CurrentSample (the key) that are
  // shown before it, noted as left out, and their decode time in *duration.
  uint32_t LeaveOutLeadingPictures(SMP4TrackInfo* track, MP4Duration* duration);
  H264FreshStart freshStart_;
  int32_t freshStartPending_ = 0;  // the clip's first lead sample decides
  uint32_t freshStarts_ = 0;       // keys made IDR pictures: each gets its own idr_pic_id
  // The lead track's pictures written, read for their idr_pic_id (-1: the
  // last one is no IDR picture): a key made an IDR picture takes another id
  // than an IDR picture right before it.
  H264PictureOrder writtenPictures_;
  int32_t lastIdrPicId_ = -1;
  std::vector<uint8_t> freshBytes_;
};

class SPdceLLessMp4Thread : public SPdceLLessThread {
 protected:
  std::unique_ptr<SPdceRoot> CreateProducer() override;
};

// value × to ÷ from without overflow: unchanged when from or to is 0 or the
// two are equal; exact integer arithmetic (rounded down) when the product
// fits 64 bits, else double precision rounded to nearest.
uint64_t RescaleTime(uint64_t value, uint32_t from, uint32_t to);

}  // namespace orv
