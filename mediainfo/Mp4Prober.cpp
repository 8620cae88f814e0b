/*
 * Turns an MP4 file into a media-information record. ProbeMp4File has an SMp4TrackAnalyser open
 * the file and build its track table, FillMp4Info copies that table into the record stream by
 * stream, and ReadMp4ParamSets adds the H.264 parameter sets and their signature. The table
 * belongs to the analyser, so the analyser must live until the copying is done, while the record
 * keeps its own reference to the open file. A track the MP4 branch cannot handle switches the
 * sub-type to kSubTypeMp4ViaFFmpeg, and no later track switches it back.
 */
#include "mediainfo/Mp4Prober.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "bitstream/H264ParamSets.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/Mp4Handle.h"
#include "mediainfo/ProduceMask.h"
#include "mediainfo/Mp4TrackAnalysis.h"

namespace orv {
namespace {

// Sample rates an audio track's time scale is taken for when the sample
// entry gives none.
bool IsCommonAudioRate(uint32_t rate) {
  switch (rate) {
    case 8000: case 16000: case 22050: case 24000: case 32000: case 44100:
    case 48000: case 64000: case 96000: case 160000: case 192000:
      return true;
    default:
      return false;
  }
}

// Running out of memory leaves the target empty and answers false, so a reader of the block finds
// a full copy or nothing.
bool CopyBytes(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
  try {
    to = from;
    return true;
  } catch (const std::bad_alloc&) {
    to.clear();
    return false;
  }
}

// Keeps the raw bytes of the struct, so the block only makes sense to a reader that uses the same
// struct layout.
template <typename Record>
bool StoreRecord(std::vector<uint8_t>& to, const Record& record) {
  try {
    to.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record) + sizeof record);
    return true;
  } catch (const std::bad_alloc&) {
    to.clear();
    return false;
  }
}

// The channel count an MPEG-4 audio decoder configuration states; 0 when it
// leaves the count to a program config element or cannot be read. The
// sample entry's own count is a fixed 2 in many MP4 files.
uint32_t AudioConfigChannels(const std::vector<uint8_t>& config) {
  uint64_t bits = 0;
  int have = 0;
  size_t next = 0;
  // Takes the next n bits, most significant first, pulling in whole bytes as needed, and answers
  // -1 once the configuration runs out. Bits already used stay in the upper part of `bits` and are
  // masked away.
  const auto read = [&](int n) -> int64_t {
    while (have < n) {
      if (next >= config.size() || have > 48) return -1;
      bits = (bits << 8) | config[next++];
      have += 8;
    }
    have -= n;
    return int64_t((bits >> have) & ((uint64_t{1} << n) - 1));
  };
  // For example, the bytes 0x12 0x10 split into 00010 0100 0010: object type 2, rate index 4 and
  // channel configuration 2, which gives two channels.
  int64_t objectType = read(5);
  if (objectType == 31) objectType = read(6);
  const int64_t rateIndex = read(4);
  // Rate index 15 means that the rate itself follows in 24 bits; they must be consumed to reach
  // the channel field.
  if (rateIndex == 15 && read(24) < 0) return 0;
  const int64_t channelConfig = read(4);
  if (objectType < 0 || rateIndex < 0 || channelConfig <= 0) return 0;
  // The configuration is not itself the count: 7 stands for eight channels. Values from 8 up
  // answer 0, so the caller keeps the sample entry's count.
  static constexpr uint32_t kCounts[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  return channelConfig < 8 ? kCounts[channelConfig] : 0;
}

// Packs the first character into the lowest byte, so "avc1" becomes 0x31637661. Four bytes are
// read whatever the text length, so the name field must hold at least four.
uint32_t DataNameFourCC(const char* name) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(name[i])) << (8 * i);
  return v;
}

std::atomic<uint64_t> g_mp4ProbeCount{0};

}  // namespace

uint64_t Mp4ProbeCount() { return g_mp4ProbeCount.load(); }

// Each step needs the one before it: the PPS is parsed against the parsed SPS, so without a stored
// SPS record the PPS is left out. The signature is computed in every case, over null blocks of
// size 0 when nothing was stored.
uint32_t ReadMp4ParamSets(const SMP4TrackInfo* t, KsMediaStreamInfo* s) {
  if (!t || !s) return 0;
  if (!t->Metadata.empty()) CopyBytes(s->Format, t->Metadata);
  if (!t->Sps.empty() && CopyBytes(s->RawSps, t->Sps)) {
    auto sps = std::make_unique<H264SpsInfo>();
    H264ParseSps(t->Sps.data(), int32_t(std::min<size_t>(t->Sps.size(), INT32_MAX)), sps.get());
    StoreRecord(s->ParsedSps, *sps);
    if (!t->Pps.empty() && !s->ParsedSps.empty() && CopyBytes(s->RawPps, t->Pps)) {
      auto pps = std::make_unique<H264PpsInfo>();
      H264ParsePps(t->Pps.data(), int32_t(std::min<size_t>(t->Pps.size(), INT32_MAX)), sps.get(), pps.get());
      StoreRecord(s->ParsedPps, *pps);
    }
  }
  s->Signature = static_cast<uint32_t>(H264ParamSetSignature(
      s->ParsedSps.empty() ? nullptr : s->ParsedSps.data(), static_cast<uint32_t>(s->ParsedSps.size()),
      s->ParsedPps.empty() ? nullptr : s->ParsedPps.data(), static_cast<uint32_t>(s->ParsedPps.size())));
  return s->Signature;
}

HRESULT FillMp4Info(KsMediaInfo* info, SMp4TrackAnalyser* producer, SMP4FileInfo* table, const QString& path) {
  if (!info) return E_FAIL;
  info->Reset();
  info->FileName = path;
  info->MediaL = kProberMp4;
  info->MediaT = kFamilyMp4;
  // Failure clears family and sub-type only; the path and any streams filled so far stay in the
  // record.
  const auto fail = [info] {
    info->MediaT = kFamilyNone;
    info->MediaE = kSubTypeNone;
    return E_FAIL;
  };
  // The analyser is only tested for presence here; every value copied below comes from the table.
  if (!producer || !table) return fail();
  info->SetFamilyFromDetector();
  // QuickTime files go to the FFmpeg prober.
  if (info->MediaT != kFamilyMp4 || info->MediaE == kSubTypeMov) return fail();
  info->Duration = static_cast<int64_t>(table->DurationUs);
  // Samples in movie fragments are not in the tables this record is made
  // from: the FFmpeg prober describes such a file, and the FFmpeg branch cuts it.
  if (table->Fragmented) info->MediaE = kSubTypeMp4ViaFFmpeg;
  if (!info->AllocStreams(table->TrackCount)) return fail();
  for (uint32_t i = 0; i < table->TrackCount; ++i) {
    KsMediaStreamInfo* s = info->GetOrCreateStream(i);
    if (!s) return fail();
    const SMP4TrackInfo* t = table->Tracks[i].get();
    if (!t) {  // a record the analysis could not make: nothing known, nothing counted
      s->Ignore = 1;
      continue;
    }
    s->Type = t->IsVideo ? kStreamVideo : t->IsAudio ? kStreamAudio : t->IsSubtitle ? kStreamSubtitle : kStreamOther;
    s->Ignore = (t->Ignored || s->Type == kStreamOther) ? 1 : 0;
    // Every time on a track is in its units: a crafted track without a
    // time scale cannot be described, let alone cut.
    if (!s->Ignore && s->Type != kStreamSubtitle && t->TimeScale == 0) return fail();
    s->FourCC = DataNameFourCC(t->DataName);
    FoldStreamFourCC(s);
    std::memcpy(s->Language, t->Language, sizeof s->Language);
    // The language is later compared as a C string by the stream matcher, so it must end within
    // the field.
    s->Language[3] = 0;
    s->TimeBase = t->TimeScale;
    s->Bitrate = t->BitRate;
    s->Duration = static_cast<int64_t>(t->DurationUs);
    if (s->Type == kStreamVideo || s->Type == kStreamSubtitle) {
      s->Width = t->Width;
      s->Height = t->Height;
      s->DisplayHeight = t->Height;
    }
    if (s->Type == kStreamVideo) {
      s->Rotation = t->Rotation;
      s->Fps1000 = FpsTimes1000(t->FrameRate);
      FrameRateToRational(t->FrameRate, &s->Scale, &s->Rate);
    }
    if (s->Type == kStreamAudio) {
      s->Channels = t->Channels > 0 ? uint32_t(t->Channels) : 0;
      if (t->IsMp4a && t->EsdsObjectType == 0x40) {
        // A configuration that states no count answers 0 and leaves the sample entry's channels in
        // place.
        if (const uint32_t stated = AudioConfigChannels(t->EsConfig)) s->Channels = stated;
      }
      // Only the AC-3 analysis works out a rate. Other sound takes the time scale if it is a
      // common rate: 44100 is accepted, while 90000 leaves the rate at 0 and sends the file to the
      // FFmpeg branch below.
      s->SampleRate = t->IsAc3 ? t->SampleRate : 0;
      if (s->SampleRate == 0 && IsCommonAudioRate(t->TimeScale)) s->SampleRate = t->TimeScale;
      s->EsdsObjectType = t->EsdsObjectType;
      s->Mpeg4AudioType = t->Mpeg4AudioType;
      const uint8_t ac3[6] = {t->Fscod, t->Bsid, t->Bsmod, t->Acmod, t->Lfeon, t->BitRateCode};
      std::memcpy(s->Ac3Config, ac3, sizeof ac3);
      if (s->Channels == 0 || s->SampleRate == 0) info->MediaE = kSubTypeMp4ViaFFmpeg;
    }
    if (!t->EsConfig.empty()) CopyBytes(s->CodecPrivate, t->EsConfig);
    ReadMp4ParamSets(t, s);
    if (!s->Ignore) {
      ++info->CountedStreams;
      if (s->Type == kStreamVideo) ++info->VideoStreams;
      if (s->Type == kStreamAudio) ++info->AudioStreams;
      if (s->Type == kStreamSubtitle) ++info->SubtitleStreams;
      // Subtitle tracks are counted but never marked as supported by the analysis, so a single one
      // is enough to send the file to the FFmpeg branch. Ignored tracks have no such effect.
      if (!t->Supported) info->MediaE = kSubTypeMp4ViaFFmpeg;
    }
  }
  return S_OK;
}

bool ProbeMp4File(const QString& path, KsMediaInfo* info) {
  if (!info) return false;
  g_mp4ProbeCount.fetch_add(1);
  info->Reset();
  std::unique_ptr<SMp4TrackAnalyser> producer(new (std::nothrow) SMp4TrackAnalyser());
  if (!producer) return false;
  // A handle the record still holds goes into the analyser's cache, so the same path is not opened
  // twice; a null or closed one is ignored.
  producer->AddMp4Handle(info->Mp4Handle);
  bool probe = false;
  SMP4FileInfo* table = nullptr;
  try {
    table = AnalyseMp4ForProduce(producer.get(), path, &info->Mp4Handle, &probe);
  } catch (const std::exception&) {
    // An exception counts as a missing table, which makes FillMp4Info fail and clear the family.
    table = nullptr;
  }
  if (FAILED(FillMp4Info(info, producer.get(), table, path))) return false;
  if (info->Twin) {
    const KsMediaInfo* twin = info->Twin.get();
    // A nonzero value from the twin wins; otherwise the flag tells whether parameter sets were
    // found inside the video samples.
    info->KeyVS = twin->KeyVS != 0 ? twin->KeyVS : (probe ? 1 : 0);
    info->CodeVS = twin->CodeVS;
    info->V_FPS = twin->V_FPS;
    info->C_MT1 = twin->C_MT1;
    info->U_Codecs = twin->U_Codecs;
  } else {
    info->KeyVS = probe ? 1 : 0;
    info->CodeVS = info->GetVideoSignature();
    info->V_FPS = info->GetVideoFrameRate(nullptr, nullptr);
    ComputeProduceMask(info);
  }
  return true;
}

}  // namespace orv
