// The AVI prober and the AVI stream matcher.

#include "mediainfo/AviProber.h"

#include "bitstream/H264ParamSets.h"
#include "bitstream/H265ParamSets.h"
#include "bitstream/ParamSetTable.h"
#include "container/avi/AviBytes.h"
#include "container/avi/AviReader.h"
#include "mediainfo/AviChunkProbe.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProduceMask.h"
#include "platform/NativePath.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace orv {

namespace {

// False means nothing usable was stored: null or empty input leaves the target as it was, a failed
// allocation empties it.
bool StoreBytes(std::vector<uint8_t>& out, const uint8_t* data, int32_t size) {
  if (!data || size <= 0) return false;
  try {
    out.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return true;
}

// Stores the record's memory image, so a Record must not hold pointers to data that is freed
// elsewhere.
template <typename Record>
bool StoreRecord(std::vector<uint8_t>& out, const Record& record) {
  return StoreBytes(out, reinterpret_cast<const uint8_t*>(&record), int32_t(sizeof(Record)));
}

// Relies on the folded code, so FoldStreamFourCC has to run on the record first.
bool IsH264Or265(const KsMediaStreamInfo& s) {
  return s.FoldedFourCC == MakeFourCC("H264") || s.FoldedFourCC == MakeFourCC("H265");
}

// trunc(length / (rate / scale) * 1000000), or 0 without a rate or a scale.
int64_t DurationUs(uint32_t length, uint32_t rate, uint32_t scale) {
  // 250 frames at 25/1 give 10,000,000 microseconds. The limit below lies just under 2^63, because
  // converting a larger floating value to int64_t is undefined.
  if (rate == 0 || scale == 0) return 0;
  const long double us = (long double)length / ((long double)rate / scale) * 1000000.0L;
  return us >= 9.2e18L ? INT64_MAX : int64_t(us);
}

// Reads the frame from which the parameter sets are taken: the second
// keyframe after frame 0 where there is one, else the first, else frame 0.
std::vector<uint8_t> ReadParamSetFrame(IAVIReadStream* stream, uint64_t fileSize) {
  // With keyframes at 0, 25 and 50 this ends at frame 50. A result below 1 from either search
  // keeps the frame chosen so far.
  int32_t frame = 0;
  const int32_t k = stream->NextKeyFrame(0);
  if (k >= 1) {
    frame = k;
    const int32_t k2 = stream->NextKeyFrame(k);
    if (k2 >= 1) frame = k2;
  }
  int32_t bytes = 0, samples = 0;
  // The null buffer makes this a query for the size; the data is read by the second call.
  stream->Read(frame, 1, nullptr, 0, &bytes, &samples);
  // The size comes from the file's index: no frame is larger than the file.
  if (bytes < 1 || uint64_t(bytes) > fileSize) return {};
  std::vector<uint8_t> data;
  try {
    data.resize(size_t(bytes));
  } catch (const std::bad_alloc&) {
    return {};
  }
  int32_t got = 0;
  samples = 0;
  if (stream->Read(frame, 1, data.data(), bytes, &got, &samples) < 0 || got < 1 || samples < 1) return {};
  // Cuts the buffer to what was really read, so the parsers do not run into the zero-filled rest.
  data.resize(size_t(got));
  return data;
}

// Keeps the first SPS and the first PPS found in the frame, both as raw bytes and as parsed
// records, then derives the signature from the parsed ones.
void StoreH264ParamSets(KsMediaStreamInfo* rec, const std::vector<uint8_t>& frame) {
  ParamSetTable table;
  InitParamSetTable(table);
  H264ParseParamSets(frame.data(), int32_t(frame.size()), nullptr, table);
  H264SpsInfo sps{};
  H264PpsInfo pps{};
  if (table.spsCount > 0 && table.spsSize[0] > 0 && table.sps[0] && StoreBytes(rec->RawSps, table.sps[0], table.spsSize[0])) {
    H264ParseSps(table.sps[0], table.spsSize[0], &sps);
    StoreRecord(rec->ParsedSps, sps);
  }
  // A PPS is parsed with the help of its SPS, so it is kept only when the SPS record was stored.
  if (table.ppsCount > 0 && table.ppsSize[0] > 0 && table.pps[0] && !rec->ParsedSps.empty() &&
      StoreBytes(rec->RawPps, table.pps[0], table.ppsSize[0])) {
    H264ParsePps(table.pps[0], table.ppsSize[0], &sps, &pps);
    StoreRecord(rec->ParsedPps, pps);
  }
  // A missing set enters the signature as null with size 0, so the signature is set even if the
  // frame held no parameter sets.
  rec->Signature = uint32_t(H264ParamSetSignature(
      rec->ParsedSps.empty() ? nullptr : rec->ParsedSps.data(), uint32_t(rec->ParsedSps.size()),
      rec->ParsedPps.empty() ? nullptr : rec->ParsedPps.data(), uint32_t(rec->ParsedPps.size())));
  // Comes last because the raw sets are copied and parsed straight from the table's entries.
  FreeParamSetTable(table);
}

// Works like the H.264 variant with a VPS added. The have flags record which parsed sets were
// really stored, and only those enter the signature.
void StoreH265ParamSets(KsMediaStreamInfo* rec, const std::vector<uint8_t>& frame) {
  ParamSetTable table;
  InitParamSetTable(table);
  H265ParseParamSets(frame.data(), int32_t(frame.size()), nullptr, table);
  // The H.265 records are large; keep them off the stack.
  std::unique_ptr<H265VpsInfo> vps(new (std::nothrow) H265VpsInfo());
  // A failed allocation yields null here, which skips that parameter set instead of ending the
  // probe with an exception.
  std::unique_ptr<H265SpsInfo> sps(new (std::nothrow) H265SpsInfo());
  std::unique_ptr<H265PpsInfo> pps(new (std::nothrow) H265PpsInfo());
  bool haveVps = false, haveSps = false, havePps = false;
  if (vps && table.vpsCount > 0 && table.vpsSize[0] > 0 && StoreBytes(rec->RawVps, table.vps[0], table.vpsSize[0])) {
    H265ParseVps(table.vps[0], table.vpsSize[0], vps.get());
    haveVps = StoreRecord(rec->ParsedVps, *vps);
  }
  if (sps && table.spsCount > 0 && table.spsSize[0] > 0 && StoreBytes(rec->RawSps, table.sps[0], table.spsSize[0])) {
    H265ParseSps(table.sps[0], table.spsSize[0], sps.get());
    haveSps = StoreRecord(rec->ParsedSps, *sps);
  }
  if (pps && haveSps && table.ppsCount > 0 && table.ppsSize[0] > 0 &&
      StoreBytes(rec->RawPps, table.pps[0], table.ppsSize[0])) {
    H265ParsePps(table.pps[0], table.ppsSize[0], sps.get(), pps.get());
    havePps = StoreRecord(rec->ParsedPps, *pps);
  }
  rec->Signature = uint32_t(H265ParamSetSignature(
      haveVps ? vps.get() : nullptr, haveVps ? sizeof(H265VpsInfo) : 0, haveSps ? sps.get() : nullptr,
      haveSps ? sizeof(H265SpsInfo) : 0, havePps ? pps.get() : nullptr, havePps ? sizeof(H265PpsInfo) : 0));
  FreeParamSetTable(table);
}

// A missing or empty file counts as 0 bytes. Used as a limit, 0 rejects any frame read and any
// stream count above 0.
uint64_t FileSizeOf(const QString& path) {
  const qint64 n = orv::FileInfo(path).size();
  return n > 0 ? uint64_t(n) : 0;
}

// Whether the stream the file information is taken from (the first video
// stream, else the first audio stream) has a rate the reader made up.
bool FileTimingInvented(IAVIReadHandler* reader) {
  // GetStream hands over a stream the caller must delete; the delete below also covers the case
  // where neither kind exists.
  IAVIReadStream* s = reader->GetStream(streamtypeVIDEO, 0);
  if (!s) s = reader->GetStream(streamtypeAUDIO, 0);
  const bool invented = s && s->TimingInvented();
  delete s;
  return invented;
}

}  // namespace

// Stores the format block and, for H.264 and H.265 video, the parameter sets. Type and
// FoldedFourCC must be set beforehand, since both decide the path taken. Trouble is not reported:
// the record just lacks the data concerned.
void SetAviStreamFormat(KsMediaStreamInfo* rec, IAVIReadStream* stream, const uint8_t* format, int32_t formatSize,
                        uint64_t fileSize) {
  if (!rec) return;
  if (format && formatSize > 0) {
    try {
      if (rec->Type == kStreamAudio) {
        // An audio format always holds a whole WAVEFORMATEX with cbSize.
        rec->Format.assign(std::max<size_t>(size_t(formatSize), sizeof(WAVEFORMATEX)), 0);
        // The buffer was zero-filled first, so a 16-byte PCM block becomes 18 bytes with a cbSize
        // of 0.
        std::memcpy(rec->Format.data(), format, size_t(formatSize));
        // The bit count is cleared for AC-3, which makes AudioFormatDescription leave it out. The
        // size test ensures that the block supplied that field, at bytes 14 and 15.
        if (formatSize >= 16 && avi::Le16(format) == WAVE_FORMAT_DOLBY_AC3) {
          avi::PutLe16(rec->Format.data() + fmtofs::kWfBitsPerSample, 0);
        }
      } else {
        rec->Format.assign(format, format + formatSize);
      }
    } catch (const std::bad_alloc&) {
      rec->Format.clear();
    }
  }
  if (rec->Type != kStreamVideo || !IsH264Or265(*rec) || !stream) return;
  const std::vector<uint8_t> frame = ReadParamSetFrame(stream, fileSize);
  if (frame.empty()) return;
  if (rec->FoldedFourCC == MakeFourCC("H264")) {
    StoreH264ParamSets(rec, frame);
  } else {
    StoreH265ParamSets(rec, frame);
  }
}

// Fills one record from the stream's header and format block and updates the stream counters. The
// steps build on each other: the type and the folded code come first, because the format step at
// the end reads both. The caller must have set info->FileName, whose size limits the frame read.
HRESULT FillAviStream(KsMediaInfo* info, uint32_t index, IAVIReadStream* stream, const AVISTREAMINFOW& si,
                      const uint8_t* format, int32_t formatSize) {
  if (!info) return E_FAIL;
  KsMediaStreamInfo* rec = info->GetOrCreateStream(index);
  if (!rec) return E_FAIL;
  rec->Index = int32_t(index);
  if (si.fccType == streamtypeVIDEO) {
    rec->Type = kStreamVideo;
    ++info->CountedStreams;
    ++info->VideoStreams;
  } else if (si.fccType == streamtypeAUDIO) {
    rec->Type = kStreamAudio;
    ++info->CountedStreams;
    ++info->AudioStreams;
  } else {
    // Streams that are neither video nor audio get a record, so indexes still agree with the file,
    // but stay out of the counters.
    rec->Type = kStreamOther;
    rec->Ignore = 1;
  }
  rec->FourCC = si.fccHandler;
  FoldStreamFourCC(rec);
  // The record shows the timing the file states: the reader times a stream
  // without rate or scale at 15/1, but that rate is its own stand-in.
  const bool stated = !(stream && stream->TimingInvented());
  const uint32_t rate = stated ? si.dwRate : 0;
  // These two keep 0 for an unstated value, so duration and frame rate become 0, while the
  // record's Rate and Scale take 1. For 30000/1001, adding 0.00049 before the scaling by 1000
  // gives about 29970.5, cut to 29970; the addend turns the cut into near rounding.
  const uint32_t scale = stated ? si.dwScale : 0;
  rec->Rate = rate ? rate : 1;
  rec->Scale = scale ? scale : 1;
  rec->Duration = DurationUs(si.dwLength, rate, scale);
  // A crafted rate may be far beyond any frame rate: the value is clamped,
  // never converted out of range.
  rec->Fps1000 = scale ? int32_t(std::min((double(rate) / double(scale) + 0.00049) * 1000, double(INT32_MAX))) : 0;
  rec->Width = si.rcFrame.right - si.rcFrame.left;
  rec->Height = si.rcFrame.bottom - si.rcFrame.top;
  // Width and height sit at bytes 4 to 11 of the bitmap header, hence the minimum of 12 bytes.
  if (rec->Type == kStreamVideo && (rec->Width <= 0 || rec->Height <= 0) && format && formatSize >= 12) {
    // Some writers leave the frame rectangle empty: the picture size is the
    // one the format block states (a bottom-up picture has a negative height).
    const int32_t w = int32_t(uint32_t(format[4]) | uint32_t(format[5]) << 8 | uint32_t(format[6]) << 16 |
                              uint32_t(format[7]) << 24);
    const int32_t h = int32_t(uint32_t(format[8]) | uint32_t(format[9]) << 8 | uint32_t(format[10]) << 16 |
                              uint32_t(format[11]) << 24);
    // INT32_MIN is excluded because it has no positive counterpart; a height of -240 becomes 240.
    if (w > 0 && h != 0 && h != INT32_MIN) {
      rec->Width = w;
      rec->Height = h < 0 ? -h : h;
    }
  }
  // Must follow the correction above, or it would keep the empty rectangle's height.
  rec->DisplayHeight = rec->Height;
  SetAviStreamFormat(rec, stream, format, formatSize, FileSizeOf(info->FileName));
  return S_OK;
}

// Fills the info from a file: the chunk walk decides Seekable, the AVI2 reader supplies the
// streams, and summary values follow once all streams are in. On failure family, subtype and
// duration are cleared, but records already filled and the prober id remain.
bool ProbeAviFile(const QString& path, KsMediaInfo* info) {
  if (!info) return false;
  info->Reset();
  info->FileName = path;
  info->MediaL = kProberAvi;
  info->MediaT = kFamilyAvi;
  uint8_t isAvi = 0, hasIdx1 = 0;
  ProbeAviChunks(path, &isAvi, &hasIdx1, nullptr, nullptr, nullptr);
  info->Seekable = hasIdx1 ? 1 : 0;

  bool ok = false;
  IAVIReadHandler* reader = nullptr;
  AVIFILEINFOW fi{};
  if (CreateAVIReadHandlerAVI2(&reader, path, {}, {}, kAviIndexNever, 0) != S_OK ||
      reader->GetFileInfo(&fi, sizeof fi) < 0) {
    if (isAvi) info->Seekable = 0;
  } else {
    // A stream without a rate or a scale is still an AVI stream: its record
    // takes 1 for the missing value, and the file stays with this prober.
    if (fi.dwRate != 0 && fi.dwScale != 0 && !FileTimingInvented(reader))
      info->Duration = DurationUs(fi.dwLength, fi.dwRate, fi.dwScale);
    // Every stream list takes at least a dozen bytes of the file.
    const uint32_t count = uint32_t(std::min<uint64_t>(fi.dwStreams, FileSizeOf(path) / 12));
    // A count above the limit is not trimmed but fails the probe: a file of 1200 bytes may state
    // at most 100 streams.
    ok = count == fi.dwStreams && info->AllocStreams(count);
    IAVIReadStream* stream = nullptr;
    void* format = nullptr;
    for (uint32_t i = 0; ok && i < count; ++i) {
      // Frees what the previous round left; the same two calls after the loop handle the last
      // round, so a break needs no cleanup of its own.
      FreeAVIStreamFormat(&format);
      delete stream;
      stream = reader->GetStream(0, int(i));
      if (!stream) {
        ok = false;
        break;
      }
      AVISTREAMINFOW si{};
      int32_t formatSize = 0;
      // When information and format cannot be read together, the information alone is tried. The
      // stream is then recorded without a format block, as the size of 0 tells FillAviStream; only
      // a second failure rejects the file.
      if (stream->ReadInfoAndFormat(&si, sizeof si, 0, &format, &formatSize) < 0) {
        FreeAVIStreamFormat(&format);
        formatSize = 0;
        if (stream->Info(&si, sizeof si) < 0) {
          ok = false;
          break;
        }
      }
      ok = FillAviStream(info, i, stream, si, static_cast<const uint8_t*>(format), formatSize) == S_OK;
      // Sound stored one frame a chunk states its length exactly, and may
      // run past the video: the file lasts as long as its longest stream.
      // (Sound stored with a sample size states only its bytes.)
      const KsMediaStreamInfo* rec = ok ? info->Stream(i) : nullptr;
      // If video lasts 10 s and such a sound stream 12 s, the file is given 12 s.
      if (rec && si.fccType == streamtypeAUDIO && si.dwSampleSize == 0 && rec->Duration > info->Duration)
        info->Duration = rec->Duration;
    }
    FreeAVIStreamFormat(&format);
    delete stream;
    if (ok) {
      bool h26x = false;
      for (uint32_t i = 0; i < info->StreamCount; ++i) {
        const KsMediaStreamInfo* s = info->Stream(i);
        if (s && IsH264Or265(*s)) h26x = true;
      }
      // With a Twin, its summary values are taken over and only a KeyVS of 0 is replaced by the
      // local finding; otherwise they are worked out from the streams just filled.
      if (info->Twin) {
        info->KeyVS = info->Twin->KeyVS;
        info->CodeVS = info->Twin->CodeVS;
        info->V_FPS = info->Twin->V_FPS;
        info->C_MT1 = info->Twin->C_MT1;
        info->U_Codecs = info->Twin->U_Codecs;
        if (info->KeyVS == 0) info->KeyVS = h26x ? 1 : 0;
      } else {
        info->KeyVS = h26x ? 1 : 0;
        info->CodeVS = info->GetVideoSignature();
        info->V_FPS = info->GetVideoFrameRate(nullptr, nullptr);
        ComputeProduceMask(info);
      }
    }
  }
  // Runs on success and failure alike, after the last stream was deleted.
  ReleaseAVIReadHandler(&reader);
  if (!ok) {
    info->MediaT = kFamilyNone;
    info->MediaE = kSubTypeNone;
    info->Duration = 0;
  }
  return ok;
}

// Builds the same records from streams that are already open and remain the caller's. It is
// stricter than ProbeAviFile: a stream whose format cannot be read ends the loop with false, and
// the fields filled so far are not cleared. KeyVS, CodeVS, V_FPS and the produce mask are not
// worked out here.
bool FillAviInfoFromStreams(IAVIReadStream** streams, const QString& path, uint32_t count, KsMediaInfo* info) {
  if (!info) return false;
  info->Reset();
  info->FileName = path;
  info->MediaL = kProberAvi;
  info->MediaT = kFamilyAvi;
  info->Duration = 0;
  // A null array is accepted when the count is 0.
  if (count > 0 && !streams) return false;
  if (!info->AllocStreams(count)) return false;
  bool ok = true;
  for (uint32_t i = 0; ok && i < count; ++i) {
    IAVIReadStream* s = streams[i];
    AVISTREAMINFOW si{};
    void* format = nullptr;
    int32_t formatSize = 0;
    // The chain stops at the first failure, so FillAviStream sees only data that was read; the
    // format is freed either way.
    ok = s && s->ReadInfoAndFormat(&si, sizeof si, 0, &format, &formatSize) >= 0 &&
         FillAviStream(info, i, s, si, static_cast<const uint8_t*>(format), formatSize) == S_OK;
    FreeAVIStreamFormat(&format);
    if (ok) info->Duration = std::max(info->Duration, info->Stream(i)->Duration);
  }
  return ok;
}

// Finds the closest unused counterpart in six rounds. Round 0 compares everything; the following
// rounds drop, in turn, format length, picture size, frame rate, exact code and folded code.
// Rounds form the outer loop, so a closer match further back wins: if stream 0 differs in frame
// rate and stream 1 only in picture size, stream 1 is returned.
int32_t FindMatchingAviStream(const KsMediaStreamInfo* s, KsMediaInfo* o) {
  if (!s || !o) return -1;
  for (int round = 0; round <= 5; ++round) {
    for (uint32_t i = 0; i < o->StreamCount; ++i) {
      const KsMediaStreamInfo* c = o->Stream(i);
      // Marks outlive the call, so a series of calls does not pair the same stream twice; they
      // must be cleared before a new pairing.
      if (!c || (i < o->MatchMarks.size() && o->MatchMarks[i])) continue;
      // Kind and Ignore are never relaxed: a video stream cannot match a sound stream even in the
      // last round.
      if (c->Ignore != s->Ignore || c->Type != s->Type) continue;
      if (round <= 4 && c->FoldedFourCC != s->FoldedFourCC) continue;
      if (round <= 3 && c->FourCC != s->FourCC) continue;
      if (round <= 2 && c->Fps1000 != s->Fps1000) continue;
      if (round <= 1 && (c->Width != s->Width || c->Height != s->Height)) continue;
      if (round == 0 && c->Format.size() != s->Format.size()) continue;
      if (i < o->MatchMarks.size()) o->MatchMarks[i] = 1;
      return int32_t(i);
    }
  }
  return -1;
}

int32_t MatchAviStream(const KsMediaInfo* info, KsMediaInfo* other, int32_t index) {
  // The negative index is turned away before the cast, which would make it a huge unsigned number.
  if (!info || !other || index < 0) return -1;
  return FindMatchingAviStream(info->Stream(uint32_t(index)), other);
}

}  // namespace orv
