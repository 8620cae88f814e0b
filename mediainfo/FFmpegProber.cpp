/*
 * Turns an open libavformat input into a filled KsMediaInfo, or refuses it with a reason.
 * FillFromFormatContext is the shared core: SetFamily picks the container family from the engine's
 * flags, FillStream fills one record per stream, and for some families a codec check may still
 * refuse the file. ProbeFFmpegFile opens the file itself and afterwards adds the fields derived
 * from the finished record, while FillFFmpegInfo works on an input that is already open. Both
 * reset the record first, because the core increments its stream counters. Reasons pass through
 * ShowMessage, which tries the thread's mute, then the thread's log engine, then the process-wide
 * sink.
 */
#include "mediainfo/FFmpegProber.h"

#include "bitstream/H264ParamSets.h"
#include "bitstream/H265ParamSets.h"
#include "bitstream/ParamSetTable.h"
#include "container/ffmpeg/FFMpegFmt.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/ProductTitle.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProduceMask.h"
#include "platform/NativePath.h"

#include <QFileInfo>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <exception>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace orv {

namespace {

// Guards g_sink, which one thread may replace while another is about to show a message.
std::mutex g_sinkLock;
ProberMessageSink g_sink;

// Set while the stream-copy engine fills a record for a clip it copies: its
// messages then belong in the run's log, not in a box.
thread_local SFFMpegFmtClass* t_logEngine = nullptr;
// Held per thread, so muting a probe made ahead on one thread leaves messages of probes on other
// threads alone.
thread_local bool t_muted = false;
// Grows and is not reset here, so the messages muted during one probe are the difference between a
// reading before it and one after it.
thread_local uint64_t t_mutedCount = 0;

// The mute is asked first, so a muted message is counted and does not reach the log either. In the
// log the paragraph break becomes a space, which keeps the message on one line.
void ShowMessage(QObject* owner, const QString& text) {
  if (SkipMutedProberMessage()) return;
  if (t_logEngine) {
    t_logEngine->Log(QString(text).replace(QStringLiteral("\r\n\r\n"), QStringLiteral(" ")));
    return;
  }
  // The sink is copied under the lock and called after its release. A sink that shows a box may
  // block for long, and holding the lock would stall other threads; a sink that called
  // SetProberMessageSink would deadlock, as the mutex is not recursive.
  ProberMessageSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    sink = g_sink;
  }
  if (sink) sink(owner, GetProductTitle(false), text);
}

// ShowMessage searches for this same sequence when it writes to the log, so the two must be
// changed together.
const QString kParagraph = QStringLiteral("\r\n\r\n");

// Falls back to the codec id in decimal when this libavcodec has no decoder for it, so the message
// still names something that can be looked up.
QString DecoderName(uint32_t codecId) {
  if (const AVCodec* dec = avcodec_find_decoder(static_cast<AVCodecID>(codecId))) return QString::fromUtf8(dec->name);
  return QString::number(codecId);
}

QString StreamKindWord(bool video) {
  return GetLangText(QStringLiteral("Base"), video ? QStringLiteral("Video") : QStringLiteral("Audio"));
}

QString UnsupportedCodecText(const KsMediaStreamInfo& s) {
  return StreamKindWord(s.Type == kStreamVideo) + QLatin1Char(' ') +
         GetLangText(QStringLiteral("Base"), QStringLiteral("Codec")) + QStringLiteral(" : ") +
         DecoderName(s.CodecId) + kParagraph + GetLangText(QStringLiteral("Orve1"), QStringLiteral("FileFmtUnknown"));
}

// Copies the first bytes of a metadata value, cut back to a whole UTF-8
// character, and terminates them.
template <size_t N>
void CopyMetaText(char (&dest)[N], const AVDictionary* metadata, const char* keyPrefix) {
  // Clearing the whole array supplies the terminator for each path below and leaves an empty
  // string when the tag is missing.
  std::memset(dest, 0, N);
  // With AV_DICT_IGNORE_SUFFIX the key is a prefix, so "language" also finds a tag such as
  // "language-eng"; the first match is taken.
  const AVDictionaryEntry* e = av_dict_get(metadata, keyPrefix, nullptr, AV_DICT_IGNORE_SUFFIX);
  if (!e || !e->value) return;
  size_t n = std::min(std::strlen(e->value), N - 1);
  // Looks at the first byte that would be dropped and steps back while it is a UTF-8 continuation
  // byte. With N = 8 and "abcdef" followed by the two-byte "é", n starts at 7, byte 7 is a
  // continuation, and n becomes 6, so "é" is left out whole.
  if (n < std::strlen(e->value)) {
    while (n > 0 && (static_cast<uint8_t>(e->value[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dest, e->value, n);
}

// Keeps a record as its raw bytes, so T must be trivially copyable. When memory runs out the
// vector is left empty, which readers can take as "no record".
template <typename T>
bool StoreRecord(std::vector<uint8_t>& dest, const T& record) {
  try {
    dest.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record) + sizeof(T));
    return true;
  } catch (const std::bad_alloc&) {
    dest.clear();
    return false;
  }
}

// The same contract for a raw unit: size must not be negative, and a failed copy leaves dest
// empty.
bool StoreUnit(std::vector<uint8_t>& dest, const uint8_t* unit, int32_t size) {
  try {
    dest.assign(unit, unit + size);
    return true;
  } catch (const std::bad_alloc&) {
    dest.clear();
    return false;
  }
}

bool CodecIn(uint32_t id, std::initializer_list<AVCodecID> list) {
  return std::find(list.begin(), list.end(), static_cast<AVCodecID>(id)) != list.end();
}

bool IsRealMediaCodec(uint32_t id) {
  return CodecIn(id, {AV_CODEC_ID_RV10, AV_CODEC_ID_RV20, AV_CODEC_ID_RV30, AV_CODEC_ID_RV40, AV_CODEC_ID_AAC,
                      AV_CODEC_ID_AC3, AV_CODEC_ID_COOK, AV_CODEC_ID_SIPR});
}

// A codec outside this list does not refuse an Ogg file; it only leads to OggNative being cleared.
bool IsOggNativeCodec(uint32_t id) {
  return CodecIn(id, {AV_CODEC_ID_THEORA, AV_CODEC_ID_VORBIS, AV_CODEC_ID_FLAC, AV_CODEC_ID_SPEEX, AV_CODEC_ID_OPUS});
}

bool IsBdavCodec(uint32_t id) {
  return CodecIn(id, {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264,
                      AV_CODEC_ID_VC1, AV_CODEC_ID_CAVS, AV_CODEC_ID_DIRAC, AV_CODEC_ID_PCM_BLURAY,
                      AV_CODEC_ID_S302M, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3,
                      AV_CODEC_ID_DTS, AV_CODEC_ID_EAC3, AV_CODEC_ID_TRUEHD, AV_CODEC_ID_AAC_LATM,
                      AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT,
                      AV_CODEC_ID_HEVC});
}

// A DTS stream whose duration libavformat cannot tell is a damaged file.
bool CheckDtsDuration(KsMediaInfo* info, const AVFormatContext* input, QObject* owner) {
  if (input->duration != AV_NOPTS_VALUE) return true;
  info->MediaT = kFamilyNone;
  ShowMessage(owner, QStringLiteral("Failed : Corrupted DTS or DTSHD file.") + kParagraph +
                         GetLangText(QStringLiteral("Orve1"), QStringLiteral("FileFmtUnknown")));
  // The bit is set together with each refusal message, even when that message was muted or no sink
  // is bound, so the caller can tell a refusal with a reason from a plain failure.
  info->Notices |= 1;
  return false;
}

// MPEG-2 codes whole 16-line macroblock rows, so a 1080-line picture may be reported as 68 x 16 =
// 1088 lines. Needs CodecId, Width and Height to be set already.
void SetDisplayHeight(KsMediaStreamInfo* s) {
  s->DisplayHeight = s->Height;
  if (s->CodecId == AV_CODEC_ID_MPEG2VIDEO && s->Width == 1920 && s->Height == 1088) s->DisplayHeight = 1080;
}

// Stops at the first unsupported stream, so the user sees one message per file. Ignored streams
// cannot refuse it.
bool CheckRealMediaCodecs(KsMediaInfo* info, QObject* owner) {
  for (const auto& s : info->Streams) {
    if (!s || s->Ignore || IsRealMediaCodec(s->CodecId)) continue;
    ShowMessage(owner, UnsupportedCodecText(*s));
    info->Notices |= 1;
    return false;
  }
  return true;
}

bool IsOggNative(const KsMediaInfo* info) {
  for (const auto& s : info->Streams) {
    if (s && !s->Ignore && !IsOggNativeCodec(s->CodecId)) return false;
  }
  return true;
}

bool CheckBdavCodecs(KsMediaInfo* info, QObject* owner) {
  for (const auto& s : info->Streams) {
    // The range test relies on the enum order from kStreamVideo to kStreamSubtitle; types outside
    // that range pass without a codec test.
    if (!s || s->Ignore || s->Type < kStreamVideo || s->Type > kStreamSubtitle || IsBdavCodec(s->CodecId)) continue;
    ShowMessage(owner, GetLangText(QStringLiteral("Base"), QStringLiteral("Media")) + QLatin1Char(' ') +
                           GetLangText(QStringLiteral("Base"), QStringLiteral("Format")) +
                           QStringLiteral(" : BDAV M2TS") + kParagraph + UnsupportedCodecText(*s));
    info->Notices |= 1;
    return false;
  }
  return true;
}

// Family and sub-type from the engine's input-format flags; false refuses the file.
bool SetFamily(KsMediaInfo* info, const SFFMpegFmtClass* e, const AVFormatContext* input, QObject* owner) {
  // The detector's finding comes first and the arguments are a fallback for when it leaves the
  // family at kFamilyNone. Passing kFamilyNone means there is no fallback, so such a file is
  // refused by the last line of SetFamily.
  const auto fromDetector = [info](uint8_t family, uint8_t subType) {
    info->SetFamilyFromDetector();
    if (info->MediaT == kFamilyNone && family != kFamilyNone) {
      info->MediaT = family;
      info->MediaE = subType;
    }
  };
  // The flags are tested in this order and the first one set decides, so moving a branch changes
  // the result for an input with several flags.
  if (e->InputMpegPs || e->InputMpeg2Ps) {
    info->MediaT = kFamilyMpegPs;
    info->MediaE = kSubTypeNone;
  } else if (e->InputMpegTs) {
    // The fallback sub-type is plain MPEG-2 TS, which also exempts the file from the BDAV codec
    // check in FillFromFormatContext.
    fromDetector(kFamilyMpegTs, kSubTypeMpeg2Ts);
  } else if (e->InputMp4) {
    fromDetector(kFamilyNone, kSubTypeNone);
    // Gives MP4 files that came through this prober their own sub-type.
    if (info->MediaE == kSubTypeMp4) info->MediaE = kSubTypeMp4ViaFFmpeg;
  } else if (e->InputMatroska) {
    fromDetector(kFamilyMatroska, kSubTypeMkv);
  } else if (e->InputFlv) {
    info->MediaT = kFamilyFlv;
  } else if (e->InputRealMedia) {
    info->MediaT = kFamilyRealMedia;
  } else if (e->InputOgg) {
    info->MediaT = kFamilyOgg;
  } else if (e->InputMp3) {
    info->MediaT = kFamilyMp3;
  } else if (e->InputAac) {
    info->MediaT = kFamilyAac;
  } else if (e->InputWav) {
    info->MediaT = kFamilyWav;
  } else if (e->InputApe || e->InputDtsHd) {
    // These two formats are refused without a message and without a notice bit.
    return false;
  } else if (e->InputFlac) {
    info->MediaT = kFamilyFlac;
  } else if (e->InputAc3) {
    info->MediaT = kFamilyAc3;
  } else if (e->InputEac3) {
    info->MediaT = kFamilyEac3;
  } else if (e->InputDts) {
    info->MediaT = kFamilyDts;
    if (!CheckDtsDuration(info, input, owner)) return false;
  } else {
    fromDetector(kFamilyNone, kSubTypeNone);
  }
  return info->MediaT != kFamilyNone;
}

// The caller must have set Type, because the duration fallback depends on it.
void FillStream(KsMediaStreamInfo* s, const AVFormatContext* input, AVStream* st, SFFMpegFmtClass* engine) {
  const AVCodecParameters* par = st->codecpar;
  s->Index = st->index;
  // Length of one tick in whole microseconds, rounded down: 1/1000 gives 1000 and 1/90000 gives
  // 11. The 64-bit product avoids overflow, and an invalid time base leaves the field as it was.
  if (st->time_base.num > 0 && st->time_base.den > 0)
    s->TimeBase = static_cast<uint32_t>(int64_t(st->time_base.num) * 1000000 / st->time_base.den);
  int64_t d = FfmStreamDurationUs(input, st);
  // A missing or non-positive duration is replaced by the engine's figure for video and audio. For
  // other types, an unknown value becomes 0.
  if (d == AV_NOPTS_VALUE || d <= 0) {
    if (s->Type == kStreamVideo)
      d = engine->VideoDurationUs;
    else if (s->Type == kStreamAudio)
      d = engine->AudioDurationUs;
    else if (d == AV_NOPTS_VALUE)
      d = 0;
  }
  s->Duration = d;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    s->Fps1000 = FpsTimes1000(FfmGetFrameRate(engine, st));
    int scale = 1;
    int rate = 1;
    FfmGetFrameRateRatio(engine, st, &scale, &rate);
    s->Rate = static_cast<uint32_t>(rate);
    s->Scale = static_cast<uint32_t>(scale);
    s->Rotation = FfmStreamRotation(st);
    s->VideoDelay = std::max(par->video_delay, 0);
  }
  s->CodecId = static_cast<uint32_t>(par->codec_id);
  SetEffectiveCodecId(s, par);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    s->Width = par->width;
    s->Height = par->height;
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    // Negative values are raised to 0 before the unsigned cast, which would otherwise turn -1 into
    // 4294967295.
    s->SampleRate = static_cast<uint32_t>(std::max(par->sample_rate, 0));
    s->Channels = static_cast<uint32_t>(std::max(par->ch_layout.nb_channels, 0));
    s->FrameSize = static_cast<uint32_t>(std::max(par->frame_size, 0));
  }
  // Must follow the codec id and the size, from which it derives the display height.
  SetDisplayHeight(s);
  CopyMetaText(s->Language, st->metadata, "language");
  CopyMetaText(s->Title, st->metadata, "title");
  ReadFFmpegParamSets(st, s);
}

}  // namespace

// Remembers the former state, so with two nested objects the inner destructor leaves the thread
// muted. The object must be destroyed on the thread that made it, because the flag is
// thread-local.
ProberMessagesMuted::ProberMessagesMuted() : outer_(t_muted) { t_muted = true; }
ProberMessagesMuted::~ProberMessagesMuted() { t_muted = outer_; }
uint64_t MutedProberMessageCount() { return t_mutedCount; }
// Counts on each call while muted, so a prober must ask exactly once per message.
bool SkipMutedProberMessage() {
  if (t_muted) ++t_mutedCount;
  return t_muted;
}

// A message already under way may still run the former sink after this returns, since ShowMessage
// works on a copy.
void SetProberMessageSink(ProberMessageSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  g_sink = std::move(sink);
}

void ReadFFmpegParamSets(const AVStream* stream, KsMediaStreamInfo* rec) {
  if (!stream || !rec) return;
  const AVCodecParameters* par = stream->codecpar;
  // Done before the video test, so audio and subtitle streams keep their format block too, which
  // the join check compares.
  if (par->extradata && par->extradata_size > 0) StoreUnit(rec->Format, par->extradata, par->extradata_size);
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || !par->extradata || par->extradata_size <= 0) return;
  // The early returns lie above this line; from here on control must reach FreeParamSetTable at
  // the end.
  ParamSetTable table;
  InitParamSetTable(table);
  if (par->codec_id == AV_CODEC_ID_H264) {
    H264SpsInfo sps{};
    H264PpsInfo pps{};
    if (H264ParseExtradata(par->extradata, par->extradata_size, table)) {
      // Of several SPS units, just the first is stored and parsed.
      if (table.spsCount > 0 && StoreUnit(rec->RawSps, table.sps[0], table.spsSize[0])) {
        H264ParseSps(table.sps[0], table.spsSize[0], &sps);
        StoreRecord(rec->ParsedSps, sps);
      }
      // The PPS is parsed against the SPS, so without a stored SPS record it is left out.
      if (table.ppsCount > 0 && !rec->ParsedSps.empty() && StoreUnit(rec->RawPps, table.pps[0], table.ppsSize[0])) {
        H264ParsePps(table.pps[0], table.ppsSize[0], &sps, &pps);
        StoreRecord(rec->ParsedPps, pps);
      }
    }
    // Computed even when parsing failed; absent sets are then passed as null with size 0.
    rec->Signature = static_cast<uint32_t>(H264ParamSetSignature(
        rec->ParsedSps.empty() ? nullptr : rec->ParsedSps.data(), static_cast<uint32_t>(rec->ParsedSps.size()),
        rec->ParsedPps.empty() ? nullptr : rec->ParsedPps.data(), static_cast<uint32_t>(rec->ParsedPps.size())));
  } else if (par->codec_id == AV_CODEC_ID_HEVC) {
    // The H.265 records are large; keep them off the stack.
    auto vps = std::make_unique<H265VpsInfo>();
    auto sps = std::make_unique<H265SpsInfo>();
    auto pps = std::make_unique<H265PpsInfo>();
    // Each flag turns true once the parsed record is stored, so the signature below covers just
    // the sets that the stream record holds as well.
    bool haveVps = false, haveSps = false, havePps = false;
    if (H265ParseExtradata(par->extradata, par->extradata_size, table)) {
      if (table.vpsCount > 0 && StoreUnit(rec->RawVps, table.vps[0], table.vpsSize[0])) {
        H265ParseVps(table.vps[0], table.vpsSize[0], vps.get());
        haveVps = StoreRecord(rec->ParsedVps, *vps);
      }
      if (table.spsCount > 0 && StoreUnit(rec->RawSps, table.sps[0], table.spsSize[0])) {
        H265ParseSps(table.sps[0], table.spsSize[0], sps.get());
        haveSps = StoreRecord(rec->ParsedSps, *sps);
      }
      // As with H.264, the PPS needs the SPS; the VPS is independent of both.
      if (table.ppsCount > 0 && haveSps && StoreUnit(rec->RawPps, table.pps[0], table.ppsSize[0])) {
        H265ParsePps(table.pps[0], table.ppsSize[0], sps.get(), pps.get());
        havePps = StoreRecord(rec->ParsedPps, *pps);
      }
    }
    rec->Signature = static_cast<uint32_t>(H265ParamSetSignature(
        haveVps ? vps.get() : nullptr, haveVps ? sizeof(H265VpsInfo) : 0, haveSps ? sps.get() : nullptr,
        haveSps ? sizeof(H265SpsInfo) : 0, havePps ? pps.get() : nullptr, havePps ? sizeof(H265PpsInfo) : 0));
  }
  FreeParamSetTable(table);
}

// Expects a freshly reset record. A null engine or input fails without a message, and once ok is
// false the remaining steps are skipped down to the common failure exit.
HRESULT FillFromFormatContext(const QString& path, KsMediaInfo* info, SFFMpegFmtClass* engine, AVFormatContext* input,
                              QObject* owner) {
  if (!info) return E_FAIL;
  // Stored ahead of SetFamily, whose detector call receives no path of its own.
  info->FileName = path;
  info->MediaL = kProberFFmpeg;
  bool ok = engine && input && SetFamily(info, engine, input, owner);
  if (ok) {
    // Both sources are in microseconds; the engine's figure serves when libavformat has no
    // positive duration.
    info->Duration = (input->duration != AV_NOPTS_VALUE && input->duration > 0) ? input->duration : engine->DurationUs;
    ok = info->AllocStreams(input->nb_streams);
  }
  for (unsigned i = 0; ok && i < input->nb_streams; ++i) {
    KsMediaStreamInfo* s = info->GetOrCreateStream(i);
    if (!s) {
      ok = false;
      break;
    }
    AVStream* st = input->streams[i];
    // Discarded streams keep their place in the list, so record i keeps describing input stream i.
    s->Ignore = st->discard == AVDISCARD_ALL ? 1 : 0;
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO: s->Type = kStreamVideo; break;
      case AVMEDIA_TYPE_AUDIO: s->Type = kStreamAudio; break;
      case AVMEDIA_TYPE_DATA: s->Type = kStreamData; break;
      case AVMEDIA_TYPE_SUBTITLE: s->Type = kStreamSubtitle; break;
      // Other kinds, such as attachments, are recorded but left out of the counts and the codec
      // checks.
      default:
        s->Type = kStreamOther;
        s->Ignore = 1;
        break;
    }
    // Ignored streams are filled as well, because the TrueHD test below reads the previous record
    // whether or not it is ignored.
    FillStream(s, input, st, engine);
    if (s->Ignore) continue;
    switch (s->Type) {
      case kStreamVideo: ++info->CountedStreams, ++info->VideoStreams; break;
      case kStreamAudio: {
        // A TrueHD track and its AC-3 core are one audio track.
        const KsMediaStreamInfo* prev = i > 0 ? info->Stream(i - 1) : nullptr;
        // Only the directly preceding stream is considered. For H.264, TrueHD, AC-3, AC-3 the
        // first AC-3 is the core, while the second follows an AC-3 and counts, giving two audio
        // streams and three counted streams.
        const bool core = s->CodecId == AV_CODEC_ID_AC3 && prev && prev->CodecId == AV_CODEC_ID_TRUEHD;
        if (!core) ++info->CountedStreams, ++info->AudioStreams;
        break;
      }
      case kStreamData: ++info->CountedStreams, ++info->DataStreams; break;
      case kStreamSubtitle: ++info->CountedStreams, ++info->SubtitleStreams; break;
      default: break;
    }
  }
  // Sub-types and codec checks wait until the loop has ended, since they need the final video
  // count and the types of all streams.
  if (ok && info->MediaT == kFamilyRealMedia) {
    if (info->VideoStreams > 0)
      info->MediaE = UpperFileExt(path) == QStringLiteral(".RMVB") ? kSubTypeRmvb : kSubTypeRm;
    else
      info->MediaE = kSubTypeRa;
    ok = CheckRealMediaCodecs(info, owner);
  } else if (ok && info->MediaT == kFamilyOgg) {
    if (info->VideoStreams > 0)
      info->MediaE = kSubTypeOgm;
    else if (info->StreamCount > 0 && info->Stream(0) && info->Stream(0)->CodecId == AV_CODEC_ID_OPUS)
      info->MediaE = kSubTypeOpus;
    else
      info->MediaE = kSubTypeOgg;
    // The file stays accepted; the flag merely records that it holds a codec from outside the Ogg
    // list.
    if (!IsOggNative(info)) info->OggNative = 0;
  } else if (ok && info->MediaT == kFamilyMpegTs && info->MediaE != kSubTypeMpeg2Ts) {
    ok = CheckBdavCodecs(info, owner);
  }
  if (!ok) {
    // SetFamily may have chosen a family before a later step failed, so it is cleared here. The
    // path, notices and streams filled so far remain.
    info->MediaT = kFamilyNone;
    info->MediaE = kSubTypeNone;
    return E_FAIL;
  }
  return S_OK;
}

bool FillFFmpegInfo(SFFMpegFmtClass* engine, AVFormatContext* input, KsMediaInfo* info, const QString& path) {
  if (!info) return false;
  info->Reset();
  // The previous engine is put back afterwards, so a nested fill does not redirect the outer one's
  // messages.
  SFFMpegFmtClass* const outer = t_logEngine;
  t_logEngine = engine;
  const bool ok = FillFromFormatContext(path, info, engine, input, nullptr) == S_OK;
  t_logEngine = outer;
  return ok;
}

void ShowProberMessagesInBoxes() {
  SetProberMessageSink([](QObject* owner, const QString& caption, const QString& text) {
    // AppMessageBox builds the box on the window thread whatever thread
    // probes (a production's joinability check probes on its own).
    AppMessageBox(1, qobject_cast<QWidget*>(owner), text, caption);
  });
}

// The engine is local to this call, so what must outlive the probe has to be copied into info or
// parked.
bool ProbeFFmpegFile(const QString& path, KsMediaInfo* info, QObject* owner) {
  if (!info) return false;
  info->Reset();
  auto engine = std::unique_ptr<SFFMpegFmtClass>(new (std::nothrow) SFFMpegFmtClass());
  if (!engine) return false;
  int inBand = 0;
  AVFormatContext* input = nullptr;
  try {
    input = engine->OpenInfo(path, 0, &inBand);
  } catch (const std::exception&) {
    input = nullptr;  // counts as a file that could not be opened
  }
  // Reads the streams of input, so parking has to come after it. A refused file returns here and
  // is not parked.
  if (FillFromFormatContext(path, info, engine.get(), input, owner) != S_OK) return false;
  // A production of the clip opens the file next; it takes this probed input
  // over instead of probing the file again.
  engine->ParkProbedInput();
  // The produce mask and the codec list are built from the record alone, so they come after its
  // streams, signature and frame rate.
  info->KeyVS = inBand;
  info->CodeVS = info->GetVideoSignature();
  info->V_FPS = info->GetVideoFrameRate(nullptr, nullptr);
  ComputeProduceMask(info);
  info->BuildCodecList();
  return true;
}

}  // namespace orv
