#pragma once
// The media-information record of one file (KsMediaInfo) with its stream
// records, and the small functions that derive values from them.
//
// Records are values: every holder owns its own, copies are deep
// (CopyMediaInfo). The one shared part is the open MP4 file handle, held by
// reference count. A record may own a second record, its FFmpeg twin: the same
// file read by the FFmpeg prober.

#include "platform/Com.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecParameters;

namespace orv {

class SMP4v2Handle;

// Which prober filled a record (field MediaL).
enum ProberKind : uint8_t {
  kProberNone = 0,
  kProberAvi = 1,
  kProberWm = 2,
  kProberMp4 = 3,
  kProberFFmpeg = 4,
};

// Container family (field MediaT).
enum ContainerFamily : uint8_t {
  kFamilyNone = 0,
  kFamilyAvi = 1,
  kFamilyAsf = 2,
  kFamilyMpegPs = 3,
  kFamilyMpegTs = 4,
  kFamilyMp4 = 5,
  kFamilyFlv = 6,
  kFamilyRealMedia = 7,
  kFamilyOgg = 8,
  kFamilyMatroska = 9,
  kFamilyMp3 = 10,
  kFamilyAac = 11,
  kFamilyWav = 12,
  kFamilyApe = 13,
  kFamilyFlac = 14,
  kFamilyAc3 = 15,
  kFamilyEac3 = 16,
  kFamilyDts = 17,
  kFamilyDtsHd = 18,
};

// Container sub-type (field MediaE).
enum ContainerSubType : uint8_t {
  kSubTypeNone = 0,
  kSubTypeWmv = 1,
  kSubTypeWma = 2,
  kSubTypeMpeg2Ts = 3,
  kSubTypeBdavM2ts = 4,
  kSubTypeMts = 5,
  kSubTypeMkv = 6,
  kSubTypeWebm = 7,
  kSubTypeMp4 = 8,
  kSubTypeM4a = 9,
  kSubTypeM4v = 10,
  kSubTypeMov = 11,
  kSubType3gp = 12,
  kSubType3g2 = 13,
  kSubTypeMp4ViaFFmpeg = 14,
  kSubTypeMp4Other = 15,
  kSubTypeRm = 16,
  kSubTypeRa = 17,
  kSubTypeRmvb = 18,
  kSubTypeOgg = 19,
  kSubTypeOgm = 20,
  kSubTypeOpus = 21,
};

// Stream type (KsMediaStreamInfo::Type).
enum MediaStreamType : uint8_t {
  kStreamOther = 0,
  kStreamVideo = 1,
  kStreamAudio = 2,
  kStreamSubtitle = 3,
  kStreamData = 4,
};

// A FourCC with its bytes in file order ("avc1" -> 'a' in the low byte).
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

// One stream of a KsMediaInfo. A plain value: copying it copies its buffers.
struct KsMediaStreamInfo {
  int32_t Index = 0;
  uint8_t Type = kStreamOther;
  uint32_t FourCC = 0;        // as the container stores it (bytes in file order)
  uint32_t FoldedFourCC = 0;  // FourCC after FoldFourCC
  uint32_t Rate = 0;          // frame rate as Rate / Scale
  uint32_t Scale = 0;
  int64_t Duration = 0;  // microseconds
  int32_t Fps1000 = 0;   // frames per second times 1000
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t DisplayHeight = 0;     // 1080 for MPEG-2 video coded 1920x1088, else Height
  std::vector<uint8_t> Format;   // the container's format block (AVI strf, Windows Media format block)
  GUID MajorType = GUID_NULL;    // Windows Media media type
  GUID SubType = GUID_NULL;
  GUID FormatType = GUID_NULL;
  uint32_t FixedSizeSamples = 0;
  uint32_t TemporalCompression = 0;
  uint32_t SampleSize = 0;
  int32_t VbrMode = 0;
  uint32_t Bitrate = 0;         // bits per second
  char16_t Name[100] = {};      // stream name (Windows Media), terminated
  char16_t CodecText[200] = {}; // codec description (Windows Media), terminated
  int32_t Ignore = 0;           // nonzero: no part in counting, matching or producing
  uint32_t TimeBase = 0;        // the prober's time base; compared only within one prober kind
  uint32_t CodecId = 0;         // FFmpeg codec id (AV_CODEC_ID_*), 0 when not set
  uint32_t EffectiveCodecId = 0;
  uint32_t SampleRate = 0;
  uint32_t Channels = 0;
  uint32_t FrameSize = 0;
  char Title[30] = {};    // at most 29 8-bit characters and a terminator
  char Language[4] = {};  // at most 3 characters and a terminator
  uint8_t EsdsObjectType = 0;
  uint8_t Mpeg4AudioType = 0;
  uint8_t Ac3Config[6] = {};  // fscod, bsid, bsmod, acmod, lfeon, bit_rate_code
  std::vector<uint8_t> CodecPrivate;
  std::vector<uint8_t> RawVps;  // raw parameter-set NAL units
  std::vector<uint8_t> RawSps;
  std::vector<uint8_t> RawPps;
  std::vector<uint8_t> ParsedVps;  // parsed parameter-set records as flat byte images
  std::vector<uint8_t> ParsedSps;
  std::vector<uint8_t> ParsedPps;
  uint32_t Signature = 0;  // parameter-set signature, 0 when none
  int32_t Rotation = 0;    // degrees from the stream metadata
  int32_t VideoDelay = 0;  // pictures a decoder holds back before it shows one (B-frames); FFmpeg prober
};

class KsMediaInfo {
 public:
  KsMediaInfo();
  virtual ~KsMediaInfo();
  KsMediaInfo(const KsMediaInfo&) = delete;
  KsMediaInfo& operator=(const KsMediaInfo&) = delete;

  QString FileName;
  uint8_t MediaL = kProberNone;
  uint8_t MediaT = kFamilyNone;
  uint8_t MediaE = kSubTypeNone;
  uint32_t OggNative = 1;  // 0: the Ogg file holds codecs Ogg does not carry natively
  int32_t Seekable = 1;    // 0: the file needs a rebuild before it can be seeked
  int64_t Duration = 0;    // microseconds
  uint32_t StreamCount = 0;
  int32_t CountedStreams = 0;
  int32_t VideoStreams = 0;
  int32_t AudioStreams = 0;
  int32_t SubtitleStreams = 0;
  int32_t DataStreams = 0;
  // StreamCount slots; slot i holds the stream with index i or is empty.
  std::vector<std::unique_ptr<KsMediaStreamInfo>> Streams;
  std::vector<int32_t> MatchMarks;  // one mark per slot, set by the stream matchers
  int32_t KeyVS = 0;
  uint32_t CodeVS = 0;
  uint32_t V_FPS = 0;
  int32_t C_MT1 = 0;
  QString U_Codecs;
  uint32_t Notices = 0;  // bit 0: the prober already told the user why the file cannot be read
  SMP4v2Handle* Mp4Handle = nullptr;  // one counted reference, or null
  std::unique_ptr<KsMediaInfo> Twin;
  KsMediaInfo* Parent = nullptr;

  // Empties the description. Unlike the twin and the MP4 handle, the duration
  // goes too, so a failed probe never shows the previous file's duration.
  void Reset();
  // Reset, then drop the MP4 handle and the twin.
  void Clear();
  bool AllocStreams(uint32_t count);
  void FreeStreams();
  void ClearMatchMarks();
  // The stream of a slot, created zero-filled when empty; null for an index
  // outside the slots or when memory runs out.
  KsMediaStreamInfo* GetOrCreateStream(uint32_t index);
  // The stream of a slot, or null when the slot is empty or out of range.
  KsMediaStreamInfo* Stream(uint32_t index) const;
  KsMediaInfo* EnsureTwin();

  uint32_t GetVideoSignature() const;
  // Fps1000 of the first video stream (0 with scale 1 and rate 1 when none).
  uint32_t GetVideoFrameRate(uint32_t* scale, uint32_t* rate) const;
  void BuildCodecList();
  int32_t GetVideoRotation() const;
  bool HasHevcVideo() const;
  bool HasPcmAudio() const;
  void SetFamilyFromDetector();
  void ReleaseMp4Handles();
  void SetFileNameChain(const QString& name);
  // Renames a file whose extension claims a transport stream that the probe
  // did not confirm; true when the file was moved.
  bool FixTransportStreamExt();
};

bool CopyMediaInfo(KsMediaInfo* dest, const KsMediaInfo* src);
bool CopyStreamInfo(const KsMediaStreamInfo* src, KsMediaStreamInfo* dest);

uint32_t FoldFourCC(uint32_t fourcc);
void FoldStreamFourCC(KsMediaStreamInfo* stream);
// EffectiveCodecId = CodecId, except DVD and Blu-ray PCM of 16 or 24 bits,
// which count as the big-endian PCM of that width.
void SetEffectiveCodecId(KsMediaStreamInfo* stream, const AVCodecParameters* par);
// Frames per second times 1000, as every prober computes it from a float rate.
int32_t FpsTimes1000(double fps);
void FrameRateToRational(double fps, uint32_t* scale, uint32_t* rate);

QString ContainerDisplayName(uint8_t family, uint8_t subType);
QString ContainerFileExt(uint8_t family, uint8_t subType);

}  // namespace orv
