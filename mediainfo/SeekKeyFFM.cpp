#include "mediainfo/SeekKeyFFM.h"

#include "container/ffmpeg/FFMpegFmt.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace orv {

namespace {

bool IsIntraOnlyCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_MJPEGB:
    case AV_CODEC_ID_LJPEG:
    case AV_CODEC_ID_JPEGLS:
    case AV_CODEC_ID_HUFFYUV:
    case AV_CODEC_ID_CYUV:
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_BMP:
    case AV_CODEC_ID_JPEG2000:
    case AV_CODEC_ID_TIFF:
    case AV_CODEC_ID_GIF:
    case AV_CODEC_ID_PCX:
    case AV_CODEC_ID_TGV:
    case AV_CODEC_ID_Y41P:
      return true;
    default:
      return false;
  }
}

}  // namespace

SMediaSeekKeyFFMClass::SMediaSeekKeyFFMClass() {
  Kind = kSeekKeyFfm;
  Close();
}

SMediaSeekKeyFFMClass::~SMediaSeekKeyFFMClass() { ResetFFM(); }

void SMediaSeekKeyFFMClass::ResetFFM() {
  Engine.reset();
  FormatContext = nullptr;
  StreamIndex = -1;
  StreamShiftMs = 0;
  ClearWindow();
}

void SMediaSeekKeyFFMClass::Reset() {
  ResetFFM();
  SMediaSeekKeyRootClass::Reset();
}

bool SMediaSeekKeyFFMClass::Open(const QString& fileName) {
  return OpenWith(fileName, [this] { return OpenStream(); });
}

bool SMediaSeekKeyFFMClass::OpenStream() {
  Engine.reset(new (std::nothrow) SFFMpegFmtClass());
  if (!Engine) return false;
  Engine->MessageHandler = [this](const char16_t* text) { DoLog(text); };
  FormatContext = Engine->OpenInfo(FileName, 1, nullptr);
  if (!FormatContext) return false;
  StreamIndex = FfmFindIndexStream(FormatContext);
  if (StreamIndex < 0) return false;
  FfmSelectSingleStream(Engine.get(), FormatContext, StreamIndex);
  const AVStream* st = FormatContext->streams[StreamIndex];
  AllKeyFrames = IsIntraOnlyCodec(st->codecpar->codec_id) ? 1 : 0;
  FrameRate = static_cast<float>(FfmGetFrameRate(Engine.get(), st));
  if (!(FrameRate > 0.0f)) FrameRate = 1.0f;
  // A rate of one frame in years (a crafted header) still gives a frame
  // length an int32 holds.
  FrameMs = static_cast<int32_t>(std::min(1000.0 / static_cast<double>(FrameRate), 3600000.0));
  LearnStreamShift();
  return true;
}

// Some writers start the video's times far from the other streams' (an
// encoder's own time offset kept by the muxer, as in GStreamer's ASF files,
// whose video may start an hour in while the sound starts at 0). The
// program's own Windows Media reader and the file's stated duration put such
// a stream at the start of the file, so the index measures its keys from the
// stream's first picture.
// The rule is strict: only a file with a known duration, whose video's first
// packet lies past that duration from the file start, and at least a second
// past it.
void SMediaSeekKeyFFMClass::LearnStreamShift() {
  StreamShiftMs = 0;
  const int64_t durationUs = FormatContext->duration;
  if (durationUs == AV_NOPTS_VALUE || durationUs <= 0) return;
  const AVStream* st = FormatContext->streams[StreamIndex];
  if (st->time_base.num <= 0 || st->time_base.den <= 0) return;
  if (!FfmSeekToTime(Engine.get(), FormatContext, StreamIndex, 0)) return;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  int64_t first = AV_NOPTS_VALUE;
  for (int n = 0; n < 1000 && first == AV_NOPTS_VALUE && Engine->ReadPacket(FormatContext, pkt) >= 0; ++n) {
    if (pkt->stream_index == StreamIndex) first = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  FfmSeekToTime(Engine.get(), FormatContext, StreamIndex, 0);
  if (first == AV_NOPTS_VALUE) return;
  const int64_t fileStartUs = FormatContext->start_time != AV_NOPTS_VALUE ? FormatContext->start_time : 0;
  const int64_t lateUs = av_rescale_q(first, st->time_base, AVRational{1, 1000000}) - fileStartUs;
  if (lateUs >= std::max<int64_t>(durationUs, 1000000)) StreamShiftMs = lateUs / 1000;
}

namespace {

int32_t ClampMs(int64_t ms) { return static_cast<int32_t>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX)); }

}  // namespace

bool SMediaSeekKeyFFMClass::SeekTo(int32_t ms) {
  // A seek by time in a file whose streams' times lie an hour apart lands
  // anywhere (libavformat searches the file by the times of every stream):
  // such a file is read from its start, the keys before the time passed over.
  if (StreamShiftMs != 0) ms = 0;
  return FfmSeekToTime(Engine.get(), FormatContext, StreamIndex, ms) != 0;
}

bool SMediaSeekKeyFFMClass::FindNextKey(int64_t* lastTs, int32_t* keyMs, int32_t limitMs, int32_t afterMs) {
  const int32_t after = afterMs == INT32_MIN ? INT32_MIN : ClampMs(afterMs + StreamShiftMs);
  int32_t t = 0;
  if (!FfmFindNextKeyFrame(Engine.get(), FormatContext, StreamIndex, lastTs, &t, ClampMs(limitMs + StreamShiftMs),
                           after))
    return false;
  *keyMs = ClampMs(std::max<int64_t>(int64_t(t) - StreamShiftMs, 0));
  return true;
}

void SMediaSeekKeyFFMClass::CollectKeyTimes(int32_t from, int32_t center, int32_t to, int32_t maxCount) {
  if (!Engine || !FormatContext || StreamIndex < 0) return;
  // A reused window is read again from 1 s before its last time, and a
  // stretch in front of it up to 1 s into it.
  RefillWindow(from, center, to, maxCount, {-1000, 1000}, [&](const ReadStretch& r) {
    int32_t lo = r.lo;
    // Seeking near the very start sometimes fails or lands nowhere (a video
    // stream that starts after the audio): retry a little later, whether the
    // seek failed or found nothing.
    bool positioned = SeekTo(lo);
    const int32_t limit = static_cast<int32_t>(std::min<int64_t>(int64_t(center) + 30000, INT32_MAX));
    int32_t after = INT32_MIN;
    int64_t lastTs = lo <= 0 && StreamShiftMs == 0 ? 0 : -1;
    int retries = 0;
    for (;;) {
      int32_t t = 0;
      if (!positioned || !FindNextKey(&lastTs, &t, limit, after)) {
        if (KeyTimeCount > 0) break;
        if (++retries > 3 || lo >= 1000) break;
        lo = retries == 1 ? 10 : retries == 2 ? 100 : 1000;
        positioned = SeekTo(lo);
        lastTs = -1;
        continue;
      }
      after = t;
      // Read from the start (see SeekTo): what lies before the stretch is
      // no part of it.
      if ((r.skipBelowLo || StreamShiftMs != 0) && t < lo) continue;
      if (r.fill.Insert(t)) break;
      if (t < r.hi) continue;
      if (r.fill.passedCentre || t > limit) break;
    }
  });
}

bool SMediaSeekKeyFFMClass::ReadKeysAround(int32_t from, int32_t ms, int32_t* atOrBefore, int32_t* past) {
  *atOrBefore = -1;
  *past = -1;
  // A failed seek near the start goes to the retries like a seek that found
  // nothing (see CollectKeyTimes).
  bool positioned = SeekTo(from);
  const int32_t farLimit = static_cast<int32_t>(std::min<int64_t>(int64_t(ms) + 30000, INT32_MAX));
  // Once a key at or before ms is known, reading stops at the first picture past ms.
  const int32_t nearLimit = static_cast<int32_t>(std::min<int64_t>(int64_t(ms) + 1, INT32_MAX));
  int64_t lastTs = from <= 0 && StreamShiftMs == 0 ? 0 : -1;
  int32_t target = from;
  int32_t after = INT32_MIN;
  for (int retries = 0;;) {
    int32_t t = 0;
    const int32_t limit = *atOrBefore >= 0 ? nearLimit : farLimit;
    if (positioned && FindNextKey(&lastTs, &t, limit, after)) {
      if (t > ms) {
        *past = t;
        return true;
      }
      *atOrBefore = t;
      after = t;
      continue;
    }
    if (*atOrBefore >= 0) return true;
    if (++retries > 3 || target >= 1000) return false;
    target = retries == 1 ? 10 : retries == 2 ? 100 : 1000;
    positioned = SeekTo(target);
    lastTs = -1;
  }
}

int32_t SMediaSeekKeyFFMClass::SearchKeyTime(int32_t ms) {
  if (!Engine || !FormatContext || StreamIndex < 0) return -1;
  // A seek by time lands on a keyframe only where the container keeps an
  // index of them; in a transport stream it lands on any picture at or before
  // the time, and the first key read after it may lie past the time. The
  // search steps back 1, 2, 4 and 8 s until it reads a key at or before ms;
  // without one, the first key past ms is the answer. The steps stop there:
  // this runs on the window's thread, and stepping on back to the file start
  // would read about as much as the whole file up to ms where keys are rare.
  constexpr int kMaxBackSteps = 4;
  SearchPasses = 0;
  int32_t firstPast = -1;
  int64_t back = 1000;
  for (int32_t from = ms, step = 0;; ++step) {
    int32_t atOrBefore = -1;
    int32_t past = -1;
    ++SearchPasses;
    ReadKeysAround(from, ms, &atOrBefore, &past);
    if (atOrBefore >= 0) return atOrBefore;
    if (past >= 0 && (firstPast < 0 || past < firstPast)) firstPast = past;
    if (from <= 0 || step >= kMaxBackSteps) return firstPast;
    from = static_cast<int32_t>(std::max<int64_t>(int64_t(from) - back, 0));
    back *= 2;
  }
}

}  // namespace orv
