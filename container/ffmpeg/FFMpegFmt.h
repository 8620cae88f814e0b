#pragma once
// The stream-copy remux and cut engine over libavformat, one object per job.
//
// It copies the packets of chosen streams from one or more sources into one
// new file without decoding them, optionally cutting each source to a clip.
// The same object serves as a plain reader in information mode (OpenInfo):
// the media-information prober and the FFmpeg keyframe index open a file
// through it, read its streams, seek and search keyframes.
//
// Times inside are int64 microseconds (AV_NOPTS_VALUE for "none"); at the
// interfaces (FfmCutInfo, seeks, key searches) int32 milliseconds. Results
// are 1 or 0; nothing is thrown across this interface.
//
// Sources are always opened as local files ("file:" URLs with only the file
// protocol allowed), so a clip path that looks like a network or pipe URL
// reaches nothing but the local file system.

#include "bitstream/Bitstream.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace orv {

class KsMediaInfo;
struct FfmOutStream;
class FfmPictureClock;

// The clip request of one Convert call (zero-filled by the producer).
struct FfmCutInfo {
  int32_t StartMs = 0;          // in: clip start; 0 = from the start
  int32_t EndMs = 0;            // in: clip end
  int32_t TotalMs = 0;          // in/out: source duration; <= 0 is replaced by LongestStreamMs
  int32_t AdjustedStartMs = 0;  // out: start actually used (keyframe at or before StartMs)
  int32_t AdjustedEndMs = 0;    // out: end actually used, at most the file's length
  int32_t CutStartMs = 0;       // internal: start plus lead, later the position sought
  int32_t CutEndMs = 0;         // internal: end plus lead
  int32_t LongestStreamMs = 0;  // out: longest stream duration + 1 (0 when none is known)
  int32_t HasStreamDurations = 0;  // out: a video or audio stream states a duration
  int32_t ReportAdjust = 0;     // in: read only by the producer's clip-check handler
  int32_t KeyframeMissing = 0;  // out: no keyframe lies before the start; the clip starts at the file start
};
static_assert(sizeof(FfmCutInfo) == 44);

// One record per input stream, in stream order. Plain data: the array is
// grown with FfmGrowArray (zero-filled) and its two buffers are av_malloc'ed.
struct FfmInStream {
  AVStream* Stream;  // borrowed from the input context
  int32_t Unmapped;
  int64_t NextDtsUs;
  int64_t DtsUs;
  int32_t Finished;
  int32_t InputIndex;
  int32_t SourceIndex;
  FfmOutStream* OutStream;
  uint8_t* ParamSetsLengthPrefixed;
  int32_t ParamSetsLengthPrefixedSize;
  uint8_t* ParamSetsAnnexB;
  int32_t ParamSetsAnnexBSize;
  int64_t FirstTimeUs;
  BitstreamHeaderInfo BitstreamHeader;  // header information for the bitstream parsers
  int32_t BitstreamExtra[4];
  int32_t SkippedPackets;
  int32_t WaitingForStart;
  int32_t DropLeadingB;
  int32_t StartFrameCount;
  int32_t StartRefCount;  // reference pictures met by the start gate (a B picture before the second is a leading one)
  int64_t LastRefTimeUs;
  int32_t LastPictType;
  int64_t LastDts;
  int32_t IsMpegVideo;
  int32_t MpegReorderCount;
  int32_t MpegReorderDelayUs;
  int32_t MpegReorderDelay;
  uint8_t SeqHeaderBuf[500];
  int32_t SeqHeaderLen;
  uint8_t GopHeaderBuf[100];
  int32_t GopHeaderLen;
  int32_t IsMpeg2FullSize;
  int32_t Mpeg1DtsRepair;
  int32_t MpegPtsTolerance;
  int64_t LastMpeg1Pts;
  int64_t PendingShiftUs;
  int64_t ShiftRefUs;
  int32_t SeekMarkStrict;  // the last bitstream keyframe of this stream was strict (IDR/IRAP)
  int64_t SeekMarkUs;      // time of that keyframe
  int32_t SoundPlaced;     // audio: the clip's first packet has been placed on the output timeline
  int64_t SoundShiftOut;   // audio: output ticks added to every packet of the clip (see WritePacket)
  int32_t EndPastCount;    // H.265, H.264 into MP4: pictures past the clip's end met
  int32_t EndHeldCount;    // H.265, H.264 into MP4: pictures past the end held back for pictures shown before it
  int32_t EndPastSeen;     // video: a picture shown at or past the clip's end was read
  int64_t EndPastFirstUs;  // the earliest shown time (clip clock) of those pictures
};

// Seek mark values (see FfmSetSeekMark).
inline constexpr int64_t kSeekMarkAtStartUs = -3600000000LL;
inline constexpr int64_t kSeekMarkElsewhereUs = 5097600000000LL;
// A recovery-point keyframe this close after a strict one is no keyframe.
inline constexpr int64_t kRecoveryPointGapUs = 142000;
// FirstTimeUs of a stream that has not seen a packet in the clip.
inline constexpr int64_t kNoFirstTimeUs = -9898989;

class SFFMpegFmtClass {
 public:
  SFFMpegFmtClass();
  virtual ~SFFMpegFmtClass();
  SFFMpegFmtClass(const SFFMpegFmtClass&) = delete;
  SFFMpegFmtClass& operator=(const SFFMpegFmtClass&) = delete;

  virtual void ReportProgress(int permille);
  virtual void Log(const QString& text);
  virtual void OutputLog(const char16_t* text);
  // text is in the 8-bit code page (UTF-8).
  virtual void LogAnsi(const char* text);

  // --- jobs ---
  // Copies one clip; newOutput is 1 for the first clip of a job. 1 = copied;
  // 0 also after a read error and for a source whose data ends well before
  // the duration it states (the cut then tells the end really written).
  int Convert(const QString& source, const QString& destination, int newOutput, FfmCutInfo* cut);
  // Writes the trailer (only after a written header) and closes everything.
  // 1, or 0 when the output file could not be written to its end.
  int Finish();
  // Safe from another thread while Convert runs.
  void Abort();

  void Reset();
  void CloseAll();
  void CloseInput();
  void ResetInputState();
  void ClearPendingPackets();

  // --- input (open, classify, choose streams, position) ---
  int OpenInput(int firstClip, const QString& path, FfmCutInfo* cut);
  // Detaches the open input into KeptInput when the next clip reads the same
  // unchanged transport stream or Matroska file, so that it is not opened
  // and probed again.
  void KeepInputForNextClip(const QString& nextPath);
  void FreeKeptInput();
  // Hands a probed transport-stream, Matroska, ASF or MP4 input over to the
  // next opening of the same unchanged file in this process (a production of the clip the probe
  // described), so that the file is not probed a second time. The file is
  // closed meanwhile; the engine no longer holds the input afterwards.
  void ParkProbedInput();
  // Takes over the input parked for path when the file is still the one that
  // was probed; false when there is none.
  bool TakeParkedInput(const QString& path);
  // The steps of OpenInput after the input is open and probed.
  int PrepareOpenedInput(const QString& path, FfmCutInfo* cut);
  int BuildStreamRecords();
  int IsSubtitleAllowed(const AVCodecParameters* codec) const;
  void PrepareCut(AVFormatContext* input, FfmCutInfo* cut);
  void ReportCutResult(AVFormatContext* input, FfmCutInfo* cut, int64_t targetUs);
  int SeekToStart(AVFormatContext* input, int streamIndex, int flags);
  // Positions an MPEG program or transport stream on its first packet by
  // byte position; false (nothing done) for other inputs or when it fails.
  bool SeekToFirstByte(AVFormatContext* input);
  int SeekInput(AVFormatContext* input, int streamIndex, int flags, int64_t timestamp);
  int FindFirstKeyTime(AVFormatContext* input, int64_t* outUs);
  // How long before keyUs (absolute) an MP4 input's index places the first
  // sound of a kept audio stream, at most kMaxSoundLeadUs; 0 when none.
  int64_t IndexedSoundLeadUs(int64_t keyUs) const;
  void PrimeKeyMark(AVFormatContext* input, int streamIndex, int64_t timestamp);
  // The keyframe at or before target (absolute us); positions the input on it
  // and collects the audio that belongs after it but lies before it.
  int64_t SeekToCutStart(AVFormatContext* input, int* found, int64_t target);
  void PreRollAudio(AVFormatContext* input, int skipCount, int64_t seekPos, int64_t keyTime);
  int CollectPreRollAudio(AVFormatContext* input, AVPacket* firstAudio, int64_t seekPos, int64_t keyTime);
  int ReadFirstAudioPacket(AVFormatContext* input, int skipCount, AVPacket* out, int64_t seekPos);

  // --- information mode ---
  // Opens path for reading only. The answer is owned by the engine and valid
  // until CloseAll, CloseInput or the next OpenInfo; null on failure.
  AVFormatContext* OpenInfo(const QString& path, int seekToStart, int* hasParamSets);
  int ProbeInBandParamSets();
  // Whether stream idx is a Matroska H.264 track read from the file as it is
  // and no frame of it holds a parameter set (its blocks' headers walked).
  bool MatroskaTrackHasNoParamSets(int idx);
  // Whether a key packet of the H.264 or H.265 stream at idx carries its own
  // parameter sets.
  bool KeyPacketHasParamSets(int idx, const AVPacket* packet);
  int GetStreamFrameRate(const AVStream* stream, AVRational* rate, AVRational* frameDuration) const;

  // --- packet fix-ups and probes run while opening ---
  void ParseStreamHeaders();
  void ProbeH264ParamSetsFromPackets();
  void ProbeAacConfigFromAdts();
  void TrimSvq3Extradata();
  void TrimQdm2Extradata();
  void FixPacketKeyFlag(FfmInStream* stream, AVPacket* packet);
  void RepairKeyFlag(FfmInStream* stream, AVPacket* packet, uint32_t fourcc);
  void ScanMpegVideoStreams(AVFormatContext* input);
  // Matroska states a stream's length only in an optional tag. A stream
  // without one gets its end from its own last packets (read through a second
  // reader of path, so the input keeps its position), never the segment's
  // duration, which a long subtitle cue or another stream may set.
  void MeasureUnstatedStreamEnds(const QString& path);
  void ProbeMpegVideoStream(AVFormatContext* input, FfmInStream* stream);
  bool AcceptsMpegKeyPacket(int streamIndex, const AVPacket* packet) const;

  // --- output (muxer choice, streams, file) ---
  // Creates the output context, one output stream per kept input stream and
  // the file. 1 = ready; 0 = failed (nothing of the file is left behind when
  // the engine created it).
  int OpenOutput(const QString& path);
  // True with a muxer name when the input family or the extension forces one.
  bool ChooseMuxerName(QByteArray* name, const QString& path) const;
  int CreateOutputStreams();
  int NewVideoOutStream(int inputIndex);
  int NewAudioOutStream(int inputIndex);
  int NewSubtitleOutStream(int inputIndex);
  int NewAttachmentOutStream(int inputIndex, FfmInStream* record);
  FfmOutStream* AddOutStream(AVStream* outputStream, int inputIndex);
  int OutStreamCount() const { return static_cast<int>(OutStreams.size()); }

  // --- output stream set-up and header (first clip of a job) ---
  // 0, -19 (cannot be copied) or -8 (no memory).
  int SetupOutputStreams();
  // False, with a line naming the stream, when the output's muxer cannot
  // hold one of the video and audio streams as they will be written.
  bool CheckOutputHoldsStreams();
  // 0, or the negative result of the header write.
  int StartOutputFile();
  void SetRotateTag(AVStream* outputStream);
  void SetupNalConversion(FfmOutStream* record);
  void SetServiceNames();
  int WriteOutputHeader();

  // --- remux loop ---
  // Copies the open input into the open output: 0 for a clip copied to its
  // end (or stopped), -19 for a set-up that cannot work, -8 without memory,
  // AVERROR(EIO) after a write or read error, or the header write's negative
  // result.
  int RunCopyLoop(bool newOutput);
  bool NeedsMergedReads() const;
  // Per H.264/H.265 output stream: whether the key pictures of the clip now
  // bound to it get the clip's parameter sets in band
  // (FfmOutStream::ClipParamSets).
  void ChooseClipParamSets(bool newOutput);
  void FixMpeg1VideoTimestamps(FfmInStream* stream, AVPacket* packet);
  void FfmAlignBFrameDts(FfmInStream* stream, AVPacket* packet);
  // Answers "keep waiting"; *write tells whether this packet is written.
  bool CheckStartFrame(FfmInStream* stream, AVPacket* packet, int* write, int64_t timeUs);
  // Answers "finished"; *write tells whether this packet is still written.
  bool CheckEndFrame(FfmInStream* stream, AVPacket* packet, int* write, int64_t timeUs);
  // H.265 with reordering: pictures past the clip's end are held back until it
  // is known whether a picture shown before the end is predicted from them.
  // H.264 into an MP4 file holds them in the output's last clip only: the
  // file's edit ends its presentation at the clip's end, which hides them.
  bool HoldsPicturesPastEnd(const FfmInStream* stream) const;
  // Rewrites an H.265 picture so that it is decoded but never shown (see
  // HevcHidePicture); false leaves the packet as it was.
  bool HideHevcPicture(FfmInStream* stream, AVPacket* packet);
  // H.264 clips that start on an open GOP's key (see H264FreshStart.h): the
  // first packet of the clip decides whether the clip starts afresh, and
  // every packet written or left out after it goes through the other two.
  void BeginH264FreshStart(FfmInStream* stream, const AVPacket* packet);
  void WriteH264FreshStart(FfmInStream* stream, AVPacket* packet);
  void LeaveOutH264Picture(FfmInStream* stream, const AVPacket* packet);
  // H.264 with B-frames from AVI, which stores decode times only: the copy
  // loop reads its pictures through a clock that gives each its presentation
  // time from the stream's picture order counts (see FfmPictureOrder.cpp).
  // Started per clip before its first packet; stopped when the loop ends.
  void StartPictureClock();
  void StopPictureClock();
  // The loop's next packet through the clock: 1 with a packet, 0 none
  // (InputEnded tells whether the input ended).
  int ReadThroughPictureClock(AVPacket* packet);
  // Whether the stream's pictures get their presentation times so.
  bool PicturesTimedByOrder(const FfmInStream* stream) const;
  // Whether the clock will time the pictures of the input's stream idx in
  // the clip being placed.
  bool PictureClockWillTime(const AVFormatContext* input, int idx) const;
  // The time (absolute, us) the clock shows the key picture of stream idx
  // at that the input stands on (keyUs, its decode time, or later), read
  // ahead: the input is left wherever that reading stops. An open GOP's key
  // is shown after its leading pictures, which the clip leaves out.
  int64_t PictureClockKeyTimeUs(AVFormatContext* input, int idx, int64_t keyUs);

  // --- packet writing ---
  int WritePacket(FfmInStream* stream, AVPacket* packet);
  // Whether a sound packet timed before the clip start (out: in the output
  // stream's time base, relative to the clip; off: the clip's output start)
  // is written all the same.
  bool SoundBeforeClipFits(const FfmInStream* stream, const AVPacket* out, int64_t off) const;
  // Set while WritePacket writes a picture that is never shown: it is given
  // a time inside the clip, so that the clip's shown range stays its own.
  // kHiddenByEdit: the picture keeps its time past the clip's end and lasts
  // nothing, so the output's edit, which ends at the clip's end, hides it.
  static constexpr int32_t kHiddenByEdit = 2;
  // How far a clip's last picture may end from the clip's end and keep its
  // own length: the marks stand up to that far from the pictures' times (a
  // source's sound priming, the rounding of the marks).
  static constexpr int64_t kClipEndSlackUs = 100000;
  int32_t WritingHiddenPicture = 0;
  void WriteInterleaved(AVFormatContext* output, AVStream* outputStream, AVPacket* packet);
  // Logs that the output file could not be written, with the reason.
  void LogWriteFailed(int averror);
  bool CollectPgsDisplaySet(FfmOutStream* ost, const uint8_t* payload, AVPacket* outPacket, int size);
  void FlushPgsClearSet(FfmOutStream* ost);

  // After a clip copied to the end of its input: when the input ended before
  // the asked end, the cut's AdjustedEndMs becomes the end really written and
  // the early end is logged. 0 (logged as a failure) when the end lies well
  // before the duration the source states for the streams copied (a
  // subtitle or a stream left out promises nothing): data is missing.
  int CheckClipEnd(FfmCutInfo* cut, int64_t clipStartUs);
  // The longest duration the input states for a video or audio stream that
  // this output copies; 0 when none states one.
  int64_t CopiedStreamsDurationUs() const;
  // After a clip whose video reached its end: a clip that could not keep its
  // last pictures (decoded after a picture past its end) still lasts its
  // whole range, so the next clip starts where the range ends. Raises
  // VideoOutputEndUs to the end of the last picture slot the range holds.
  void KeepRangeEndOfLostPictures();
  // Lengthens the clip's last picture, held back by WritePacket, to the
  // clip's end when it is shown until a picture at or past the end.
  void HoldLastPictureToRangeEnd(FfmOutStream* rec);

  // Reads the next packet. Answers 0 with a packet, AVERROR_EOF at the end of
  // the input, or another negative code after a read error, which is reported
  // through the message handler once per input (a damaged middle is no end).
  int ReadPacket(AVFormatContext* input, AVPacket* packet);

  // The searches ahead of a clip's copy (first keyframe, cut start) each read
  // a transport stream from its first byte, one after the other. Between
  // BeginHeadReplay and EndHeadReplay the packets read from the first byte on
  // are kept (references, no copies), and a return to the first byte hands
  // them out again before reading on, where the previous reading stopped,
  // instead of reading and parsing the same bytes twice. Any other seek of
  // the input ends the keeping until the next return to the first byte.
  // EndHeadReplay drops them; reads and seeks reach the input again (it is
  // left where the longest reading stopped).
  void BeginHeadReplay();
  void EndHeadReplay();
  // Called with each packet ReadPacket takes from the demuxer of Input (not
  // those handed out again); for tests that count the reading.
  std::function<void(const AVPacket*)> PacketDemuxedHook;

  // --- fields (see the job and input resets for their scopes) ---
  // Damaged stream ends that a rebuild leaves out, one rule per input stream:
  // counting from the first packet of StreamIndex that starts at or after
  // byte FromBytePos (later packets of it count whatever their position), the
  // first KeepPackets are copied and every further one is not. Set by the
  // caller before Convert; no reset clears them. Dropped counts the packets
  // left out.
  struct DropRule {
    int32_t StreamIndex = -1;
    int64_t FromBytePos = -1;
    int32_t KeepPackets = 0;
    int32_t Seen = 0;
    int32_t Dropped = 0;
  };
  std::vector<DropRule> DropRules;
  // True when the packet falls under a drop rule (and counts it).
  bool DropDamagedPacket(const AVPacket* packet);
  std::atomic<int32_t> AbortRequested{0};  // written by Abort from another thread
  int32_t ProgressPermille = 0;
  KsMediaInfo* FirstClipInfo = nullptr;
  KsMediaInfo* ClipInfo = nullptr;
  QString InputPath;
  QString OutputPath;
  int64_t TimestampJumpLimitUs = 5000000;
  float MaxDelaySeconds = 0.7f;
  int32_t HeaderWritten = 0;
  int64_t TimestampOffsetUs = 0;
  int64_t CutLengthUs = INT64_MAX;
  AVStream* MainVideoStream = nullptr;
  AVStream* MainAudioStream = nullptr;
  int32_t MainVideoIndex = -1;
  int32_t MainAudioIndex = -1;
  int64_t InputFileSize = 1;
  int64_t InputPayloadBytes = 1;
  int64_t InputDataStart = 0;
  std::vector<AVPacket*> PendingPackets;  // owned references
  int32_t MpegVideoPresent = 0;
  int32_t InputEnded = 0;
  int32_t ReadRetryCount = 0;
  AVFormatContext* Input = nullptr;
  // A probed transport-stream input kept from the previous clip for the next
  // clip of the same file (see Convert); OpenInput takes it over.
  AVFormatContext* KeptInput = nullptr;
  uint32_t KeptCountBeforeProbe = 0;
  // The input's stream count before and after probing.
  uint32_t InputCountBeforeProbe = 0;
  uint32_t InputProbedCount = 0;
  FfmInStream* InStreams = nullptr;
  int32_t InStreamCount = 0;
  int32_t KeepAudio = 0;
  int32_t KeepVideo = 0;
  int32_t KeepSubtitles = 0;
  int32_t KeepAttachments = 0;
  int32_t KeepCoverPictures = 0;
  int32_t NewOutput = 0;
  // Clips of the current output started so far; with JoinSources (one entry
  // per clip) it tells the output's last clip.
  int32_t ClipsStarted = 0;
  int32_t SnapCutToKeyframe = 1;
  int32_t SeekToStartAlways = 0;
  int64_t ClipOutputStartUs = 0;
  int64_t OutputEndUs = 0;
  int64_t VideoOutputEndUs = 0;  // end of the last picture written (output timeline)
  AVFormatContext* Output = nullptr;
  std::vector<std::unique_ptr<FfmOutStream>> OutStreams;
  int32_t ContainerKind = 0;
  int32_t ContainerSubKind = 0;
  int32_t NalConvert = 0;
  int32_t NalParamSetsOnKeyframes = 0;
  // The files of every clip of the run, in order, when the caller knows them
  // before the first clip: read with the first clip to decide whether any
  // clip's decoder set-up differs from the output header's. Empty: each clip
  // is judged when it comes.
  std::vector<QString> JoinSources;
  int32_t RotationDegrees = 0;
  int64_t DurationUs = 0;
  int64_t VideoDurationUs = 0;
  int64_t AudioDurationUs = 0;
  // Set while a clip that starts at the file start is positioned on its
  // first key: the sound read before that key, from the file start on, stays
  // with the clip, and SoundLeadUs tells how long before the key it begins.
  int32_t SoundFromFileStart = 0;
  int64_t SoundLeadUs = 0;
  // The clip being copied starts at its file's start: sound the file times
  // before that start is its own, and in a later clip of a join it goes
  // where the sound already written ends (see SoundBeforeClipFits).
  int32_t ClipFromFileStart = 0;
  // The most sound before a whole file's first key that counts as the
  // file's own start.
  static constexpr int64_t kMaxSoundLeadUs = 10000000;
  // The job's output is an AVI file (known before its first clip opens):
  // AVI times sound by the samples written from the first picture on, so
  // there a clip starts with its first picture.
  int32_t OutAviPlanned = 0;
  // The first video keyframe of the input being opened (absolute us), as
  // opening found it; unset when none was found.
  int64_t FirstKeyUs = AV_NOPTS_VALUE;
  // What the first key packet of the input's H.264/H.265 stream showed of
  // in-band parameter sets, kept by the opening of an information reader
  // that is asked about them (1 yes, 0 no, -1 not looked at), so that the
  // question needs no second pass from the file start.
  int32_t FirstKeyInBandStream = -1;
  int32_t FirstKeyInBand = -1;
  int32_t WantFirstKeyInBand = 0;
  // An information reader's opening: an ASF input's frame rates may be
  // taken from its leading packets' times (FfmAsfProbe.cpp).
  bool WantAsfRatesFromTimes = false;
  // What an information reader's opening answered about in-band parameter
  // sets (1 yes, 0 no, -1 not asked): a parked input carries it to the next
  // opening of its file, which then needs no pass over its first keyframes.
  int32_t InputInBandSets = -1;
  int32_t InputMpegPs = 0, InputMpeg2Ps = 0, InputMpegTs = 0, InputMp4 = 0, InputMatroska = 0,
          InputFlv = 0, InputRealMedia = 0, InputOgg = 0, InputAvi = 0, InputMp3 = 0, InputAac = 0,
          InputWav = 0, InputApe = 0, InputFlac = 0, InputAc3 = 0, InputEac3 = 0, InputDts = 0,
          InputDtsHd = 0;
  int32_t OutVideoCount = 0, OutAudioCount = 0, OutSubtitleCount = 0;
  int32_t OutMpegFamily = 0, OutMpeg = 0, OutDvd = 0, OutMpegTs = 0, OutTsPlain = 0, OutM2ts = 0,
          OutMts = 0, OutMp4Family = 0, OutMatroska = 0, OutFlv = 0, OutRealMedia = 0, OutOgg = 0,
          OutAvi = 0, OutFlac = 0;
  int32_t OutputFileFresh = 0;
  // The output file did not exist before this job created it; only such a
  // file is removed when the job fails before anything was written.
  int32_t OutputCreatedHere = 0;
  // A write of the muxer failed with an error that does not go away (no space,
  // I/O error); the job then fails instead of completing.
  int32_t WriteFailed = 0;
  // Matroska and WebM outputs: a CRC-32 element in every cluster. Off: the
  // muxer's checksum took more time than everything else of a remux (see
  // bench/engine), and players do not need it.
  int32_t MatroskaCrc32 = 0;
  int32_t ScanMode = 0;
  // The picture clock of the current clip's loop and the input stream it
  // times (-1: none).
  std::shared_ptr<FfmPictureClock> PictureClock;
  int32_t PictureClockStream = -1;
  int32_t ReadErrorReported = 0;  // input scope: a read error of this input was logged
  // Per input stream: what its times are moved back by, in its own time base
  // (empty when no stream is moved). Some Windows Media writers keep an
  // encoder's time offset: one stream starts hours after the others. Every
  // packet read is put on the timeline the streams share, and seeks start
  // from the stream that begins the file (ApartStream).
  std::vector<int64_t> StreamShift;
  // The packets kept for a return to Input's first byte (see BeginHeadReplay).
  struct HeadReplayState {
    bool On = false;
    bool Whole = false;  // Packets are every packet read since the first byte, the input right after them
    size_t Next = 0;     // the next of Packets to hand out
    size_t Bytes = 0;
    std::vector<AVPacket*> Packets;  // owned references
  } HeadReplay;
  // Per clip: video packets written (or scanned), and whether a time did not
  // fit what it is handed on in.
  int64_t ClipVideoPackets = 0;
  int32_t ClipTimeUnfit = 0;
  // Per clip: where its own range starts on the timeline its packets are
  // written on (the copy starts at the key before it), INT64_MIN for a clip
  // from the file's start; and how many of the pictures written are shown
  // past that start. A clip whose start lies past its file's last picture
  // copies only pictures from before it.
  int64_t ClipRangeStartUs = INT64_MIN;
  int64_t ClipRangePictures = 0;
  int32_t ApartStream = -1;
  void LearnStreamsApart();
  int SeekApartInput(int streamIndex, int64_t timestamp);
  // Matroska streams without a stated length are measured from the packets in
  // at most this many bytes at the file's end (one pass); MeasuredPackets
  // counts the packets that pass read, for tests.
  int64_t MeasureTailBytes = int64_t{16} << 20;
  int64_t MeasuredPackets = 0;

  std::function<void(const char16_t*)> MessageHandler;
  std::function<void(int)> ProgressHandler;
  std::function<void(FfmCutInfo*)> ClipCheckHandler;
  std::function<void(AVFormatContext*)> StreamSetupHandler;
  std::function<void(AVPacket*, int, int)> ScanPacketHandler;

 private:
  void ClassifyInputFormat(const QString& path);
  void DiscardUnusableStreams(unsigned countBeforeProbe);
  void SetStreamKindSwitches();
  int OpenOutputFile(const QByteArray& utf8Path);
  int ReadLoopPacket(AVPacket* packet, AVPacket* held, bool merged);
  void FinishClip();
  int64_t InputSpanUs(FfmInStream* stream, const AVPacket* packet) const;
  void FreeOutStreams();
  BitstreamLogCallback LogSink() const;
};

// --- free functions ---

// The MPEG-TS service name and provider texts of the program options, read
// when a transport-stream header is written. Empty texts leave the muxer's
// defaults; exactly "x" writes an empty text. Unset, both are empty.
struct FfmTsServiceTexts {
  QString Name;
  QString Provider;
};
void SetFfmTsServiceTextsSource(std::function<FfmTsServiceTexts()> source);

// Copies every metadata entry except the statistics tags a muxer writes
// itself ("rotate" only when rotationDegrees > 0).
void CopyMetadata(AVDictionary** destination, const AVDictionary* source, int flags, int rotationDegrees);

// The write-failure counters of the process, per stream kind (video, audio,
// subtitle); for tests.
int32_t FfmWriteFailureCount(AVMediaType kind);
void FfmResetWriteFailureCounts();

// Remembers the last PGS display set without palettes and pictures, so that
// the end of each clip can clear the screen.
void FfmPgsKeepClearSet(FfmOutStream* ost, const uint8_t* payload, int size);

// Decoder timing the library no longer publishes: ticks per frame (2 for
// codecs that code field pictures, else 1) and the codec time base derived
// from the stream's frame rate (0/1 when the rate is unknown).
int FfmTicksPerFrame(const AVCodecParameters* codec);
AVRational FfmDecoderTimeBase(const AVStream* stream);

// "name: text\n" on the standard error stream; nothing reaches the user.
void FfmPrintError(const char* name, int averror);
// Grows an av_malloc'ed array to newCount zero-filled elements; null (array
// untouched) when too big or out of memory.
void* FfmGrowArray(void* array, int elementSize, int newCount, int* count);

// Times read from a file are believed only within this many microseconds of
// zero (about 35 years), so that the engine's sums and products of them can
// never overflow; anything beyond is treated as no time at all.
constexpr int64_t kFfmMaxFileTimeUs = int64_t(1) << 50;
// Packet durations beyond this (about 12 days) are treated as unknown.
constexpr int64_t kFfmMaxPacketDurationUs = int64_t(1) << 40;

// Rescales a stream time to microseconds; AV_NOPTS_VALUE for a missing time,
// a time base that cannot be divided by (a stream with sample rate 0), or a
// time beyond kFfmMaxFileTimeUs either way.
int64_t FfmRescaleToUs(int64_t value, AVRational timeBase);
// A stream's duration in microseconds: the stream's own, else its "DURATION"
// tag, else for Matroska and WebM the file's; AV_NOPTS_VALUE when none.
int64_t FfmStreamDurationUs(const AVFormatContext* input, const AVStream* stream);
// The packet's duration in microseconds; 0 when unknown, negative or beyond
// kFfmMaxPacketDurationUs.
int64_t FfmPacketDurationUs(const AVStream* stream, const AVPacket* packet);
// pts (else dts) in microseconds, absolute; AV_NOPTS_VALUE when neither is set.
int64_t FfmPacketTimeUs(const AVStream* stream, const AVPacket* packet);
void FfmSkipPackets(AVFormatContext* input, int count);
void FfmSetSeekMark(int32_t* strictFlag, int64_t* markUs, int atStart);
int FfmFindIndexStream(AVFormatContext* input);
int FfmSelectSingleStream(SFFMpegFmtClass* engine, AVFormatContext* input, int streamIndex);
int FfmSeekToTime(SFFMpegFmtClass* engine, AVFormatContext* input, int streamIndex, int timeMs);
int FfmFindNextKeyFrame(SFFMpegFmtClass* engine, AVFormatContext* input, int streamIndex,
                        int64_t* nextTimeUs, int* outKeyMs, int limitMs, int afterMs);

void FfmGetDurations(AVFormatContext* input, int64_t* longest, int64_t* video, int64_t* audio);
int FfmIsValidRate(const AVRational* rate);
double FfmGetFrameRate(SFFMpegFmtClass* engine, const AVStream* stream);
void FfmGetFrameRateRatio(SFFMpegFmtClass* engine, const AVStream* stream, int* scale, int* rate);
// Rotation of a video stream in degrees (0, 90, 180, 270): the "rotate"
// metadata tag when it holds an integer, else the display matrix side data.
int FfmStreamRotation(const AVStream* stream);
// Clockwise degrees (0 to 359) a display matrix turns the picture by, in the
// layout a track header stores it (a, b, u, c, d, v, x, y, w); 0 for a
// matrix that turns nothing or cannot be read.
int DisplayMatrixRotation(const int32_t matrix[9]);
// Whether the muxer can store a stream of this codec, as its own codec list
// says (Matroska and QuickTime also take a codec with a RIFF tag, in their
// compatibility forms, and QuickTime the stream's own tag when it has one);
// true for a muxer that keeps no list.
bool FfmMuxerCanHold(const AVOutputFormat* format, AVCodecID id, uint32_t codecTag = 0);

// The enumerated fields a file fills in codec parameters (colour range,
// primaries, transfer, matrix, chroma siting, field order) are plain ints to
// the library, which may hold any number a damaged or odd file states. Each
// one outside its type's values becomes "unspecified", read as an int so
// that no invalid value is ever loaded as its enumeration.
void FfmCheckCodecEnums(AVCodecParameters* codec);

// The FourCC the bitstream parsers know a codec by.
uint32_t FfmCodecFourCC(const AVCodecParameters* codec);
// Picture type 1..7, else 0.
int FfmPictureTypeCode(int type);
// Bytes of empty 8-byte atoms that QDM2 private data can lose (one stays).
int FfmQdm2EmptyAtomTrim(const uint8_t* data, int size);
// First 0x100, 0x1B3 or 0x1B8 start code at positions 0 .. size - 7; 0 when none.
uint32_t FindMpegVideoStartCode(const uint8_t* data, int size);
// The merged read of a transport-stream to transport-stream copy: pieces of
// one H.264 or VC-1 frame that the demuxer's parser handed out separately are
// given back as one packet. 1 with a packet, 0 without one this time.
int FfmReadMergedPacket(SFFMpegFmtClass* engine, AVFormatContext* input, AVPacket* held, AVPacket* packet);
// The H.264 parameter sets of a stream's codec private data, one unit each
// (header byte on, emulation prevention bytes kept); empty when it has none.
std::vector<std::vector<uint8_t>> FfmH264HeaderSets(const AVCodecParameters* codec);
// Picture coding type (1 I, 2 P, 3 B, 4 D) of the first picture of an MPEG-1/2
// video packet; 0 when the packet holds no picture header.
int MpegPictureType(const uint8_t* data, int size);

// Opens a local file for reading only: the path must name a regular file
// (checked on the descriptor that is then read, so a named pipe or device
// never blocks the open), read through an I/O layer over that descriptor; a
// "file:" URL with the file protocol alone allowed for anything a demuxer
// opens by itself. *ctx may hold a context made by avformat_alloc_context; on
// failure it is freed and set to null. A negative AVERROR on failure
// (AVERROR(EINVAL) for a file that is not a regular one). With a format, the
// file is read as that format without probing which one it is; so is a
// file that begins with an ASF header object (read as ASF).
int FfmOpenLocalInput(AVFormatContext** ctx, const QString& path, const AVInputFormat* format = nullptr);
// How many times this process opened a local input (with FfmOpenLocalInput).
uint64_t FfmLocalInputOpenCount();
// How many openings of this process read a file as ASF without probing its
// format.
uint64_t FfmUnprobedAsfOpenCount();
// How many probed inputs are parked for a later opening, and how many
// openings took one over, in this process.
size_t FfmParkedInputCount();
uint64_t FfmParkedInputTakeCount();
uint64_t FfmAheadProbeSkipCount();
// Tests: the bounds of one parked input's bytes and of all of them (0: the
// program's own), and what each input counts for its demuxer's state.
void FfmSetParkedInputBudgets(size_t perInput, size_t total);
size_t FfmParkedInputStateBytes();
// How many heavy inputs (transport streams and ASF files together) may be
// parked at once (the latest ones).
size_t FfmMaxParkedHeavyInputs();
// Closes every parked input and forgets the answers kept from probes of
// transport streams.
void FfmDropParkedInputs();
// How many searches of an input's stream information this process made in
// full, and how many were shortened by the answers kept from an earlier probe
// of the same unchanged transport stream (and gave those answers).
uint64_t FfmFullStreamInfoSearchCount();
uint64_t FfmKeptProbeUseCount();
// One batch of probes ahead of the files' own probes, shared by the threads
// that probe it: the bytes its parked inputs hold, and how many of them are
// heavy (transport streams and ASF files). Its inputs are kept for the files' own probes until
// the next batch begins.
struct FfmProbeAheadBatch {
  FfmProbeAheadBatch();
  std::atomic<size_t> Bytes{0};
  std::atomic<size_t> HeavyInputs{0};
  const uint64_t Serial;
};
// While one lives, the openings of its thread are probes ahead of a file's
// own probe, for the batch: an input that would not be parked after its
// probe, or whose bytes would take the batch's parked inputs past the list's
// total, is closed before the probe decodes anything, and the opening fails
// quietly (FfmAheadProbeSkipCount counts those openings in this process).
class FfmProbingAhead {
 public:
  explicit FfmProbingAhead(FfmProbeAheadBatch* batch);
  ~FfmProbingAhead();
  FfmProbingAhead(const FfmProbingAhead&) = delete;
  FfmProbingAhead& operator=(const FfmProbingAhead&) = delete;
  // Whether the calling thread probes ahead now.
  static bool Active();

 private:
  FfmProbeAheadBatch* outer_;
};
// How many openings of this process probed a transport stream's H.264 video
// from its keyframes alone, and how many of those found its parameter sets
// did not answer for the other pictures and probed the file again in full.
uint64_t FfmKeyframeProbeCount();
uint64_t FfmKeyframeProbeRedoneCount();
// Probes decode the pictures they need without their samples (on unless
// turned off; off, every probe decodes as libavformat's own does), and how
// many video streams of this process's openings were probed so.
void FfmSetLightProbeDecoding(bool on);
uint64_t FfmLightProbeStreamCount();
// How many H.264 streams (MP4, QuickTime, transport streams) of this
// process's openings were answered from their parameter sets, their probe
// decoders leaving every picture out (on with the light probe decoding
// above).
uint64_t FfmParamSetAnsweredStreamCount();
// How many ASF inputs of this process were probed without opening their
// Windows Media decoders (on with the light probe decoding above), and how
// many of those probes did not end as foreseen and were made again in full.
uint64_t FfmAsfAnsweredProbeCount();
uint64_t FfmAsfProbeRedoneCount();
// Information openings of an ASF input whose one Windows Media video stream
// has its frame rates worked out from its first pictures' times, as the
// search of libavformat would (which then reads no further than the first
// packet of each stream), instead of that search counting pictures (on
// unless turned off, and with the probe without decoders above); how many.
void FfmSetAsfRatesFromTimes(bool on);
uint64_t FfmAsfRatesFromTimesCount();
// How many times information openings of this process read an H.264/H.265
// stream's first keyframes to learn whether they carry parameter sets.
uint64_t FfmInBandPassCount();
// Shows the streams of the input parked for path to look, without taking it
// over, when the file is still the one that was probed; false (look not
// called) otherwise. look must not open or park inputs.
bool FfmLookAtParkedInput(const QString& path, const std::function<void(const AVFormatContext*)>& look);
// Shows the codec parameters, stream by stream, that the kept answers of an
// earlier probe of path found (see FfmKeptProbeUseCount), without opening
// the file, when the file is still the one that was probed; false (look not
// called) otherwise.
bool FfmLookAtKeptProbe(const QString& path,
                        const std::function<void(const std::vector<const AVCodecParameters*>&)>& look);
// The file's own probe took over what its probe ahead found instead of the
// input that probe parked: the input no longer waits for that probe and
// makes way for newer ones like any other.
void FfmEndParkedInputWait(const QString& path);
// Closes an input opened by FfmOpenLocalInput, its I/O layer with it.
void FfmCloseInput(AVFormatContext** ctx);
// Creates (or empties) the file at path, native bytes, and sets *pb to an I/O
// layer writing it that starts the disk writes of what was written as it
// goes, without waiting for them. A negative AVERROR on failure (*pb null).
int FfmOpenLocalOutput(AVIOContext** pb, const QByteArray& path);
// Writes out what *pb still buffers and closes it and its file; *pb becomes
// null. A negative AVERROR when a write or the closing failed. A context the
// library opened itself (avio_open, avio_open2) is closed by the library.
int FfmCloseLocalOutput(AVIOContext** pb);
// Bytes the I/O layer of *pb copied on their way to the file so far (a full
// buffer of the muxer is written from where the muxer wrote it); 0 for a
// context it did not open.
uint64_t FfmLocalOutputCopiedBytes(const AVIOContext* pb);

}  // namespace orv
