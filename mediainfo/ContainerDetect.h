#pragma once
// Recognises the container of a media file from its first bytes and, for
// elementary audio, from its extension.

#include <QString>
#include <cstdint>

namespace orv {

// Detected container types.
enum DetectedContainerType : int32_t {
  kDetectNone = -1,
  kDetectAvi = 1,
  kDetectAsf = 2,
  kDetectMpegPs = 3,
  kDetectOgg = 4,
  kDetectRealMedia = 5,
  kDetectMatroska = 6,
  kDetectIsoMedia = 7,
  kDetectMpegTs = 8,
  kDetectFlv = 9,
  kDetectWave = 10,
  kDetectElementaryAudio = 11,
};

// Finer codes for some container types (0 when the type has none).
enum ContainerSubKind : int32_t {
  kSubKindNone = 0,
  kSubKindMpeg1Ps = 100301,
  kSubKindMpeg2Ps = 100302,
  kSubKindMatroska = 100501,
  kSubKindWebM = 100502,
  kSubKindIsoMp4 = 100701,
  kSubKindIsoM4a = 100702,
  kSubKindIsoM4v = 100703,
  kSubKindIsoQuickTime = 100704,
  kSubKindIso3gp = 100705,
  kSubKindIso3g2 = 100706,
  kSubKindIsoOther = 100707,
  kSubKindTs188 = 100801,
  kSubKindTs204 = 100803,
  kSubKindTs192 = 100804,
  kSubKindTs192Mts = 100805,
};

// Opens the file, reads at most 64 bytes, 128 KiB and 2 KiB from its start and
// answers its container type; -1 when the file cannot be read, has fewer than
// 16 bytes or is not recognised. subKind (optional) receives the sub-kind.
// The answer for a file unchanged since an earlier call (same device, inode,
// size, modification and change times, last changed over two seconds before
// that call) is given again without reading the file.
int32_t DetectContainerType(const QString& path, int32_t* subKind);
int32_t DetectContainerType(const QString& path);

// How many detections read a file in this process (remembered answers not counted).
uint64_t ContainerDetectFileReads();
// Replaces the wall clock (ns since the epoch) that decides whether a file
// has settled long enough to remember its answer; null restores it.
void SetContainerDetectClock(int64_t (*nowNs)());
// Whether a file last modified and changed at these times (ns since the
// epoch) has settled for two seconds by that clock, so that a later change
// must show in its change time.
bool IsSettledFileTime(int64_t modifiedNs, int64_t changedNs);

// Display text of a detection result; empty for elementary audio and -1.
QString ContainerTypeName(int32_t type, int32_t subKind);

bool IsAviFile(const QString& path);
// Whether a file read as an MPEG program stream is MPEG video alone, without
// the stream's pack headers (an elementary stream such as ".m2v"): it holds
// no times of its own.
bool IsBareMpegVideo(const QString& path);
bool IsMpeg1ProgramStream(int32_t subKind);
bool IsMp4Brand(int32_t subKind);
bool IsBdavM2ts(int32_t subKind);
bool IsWebM(int32_t subKind);

// The extension of a path from its last "." on (".mp4"), trimmed and upper-cased;
// empty when the file name has no dot.
QString UpperFileExt(const QString& path);

}  // namespace orv
