// Presentation times for H.264 with B-frames from AVI.
//
// AVI stores one time per chunk, in decode order: the demuxer gives every
// picture its decode time and no presentation time. Copied so into a
// container that stores presentation times, every picture would be shown at
// its decode time, that is out of order. The stream's own picture order
// counts say where each picture is shown: within one count (from an IDR
// picture, or a picture whose marking resets the count, to the next) the
// pictures are shown by ascending count, and every picture of an earlier
// count before them.
//
// The clock does what a decoder's output does with a reordering depth of D
// pictures (the stream's B-frame delay): it holds the pictures not yet
// shown, and once more than D are held the one with the smallest count is
// shown next. The n-th picture shown gets the n-th of the chunk times read
// (so gaps between chunks stay where they were, and the first picture keeps
// its time), and every picture's decode time moves D chunk times earlier, so
// that no picture is shown before it is decoded. Pictures are handed on in
// decode order as soon as their presentation time is known.

#include "container/ffmpeg/FFMpegFmt.h"

#include "bitstream/H264PictureOrder.h"
#include "bitstream/ParamSetTable.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>

namespace orv {

namespace {

constexpr int64_t kNoTime = AV_NOPTS_VALUE;
// Pictures held at most: beyond any reordering the format allows; a stream
// that holds a picture longer gets it shown then.
constexpr size_t kMaxHeldPictures = 64;

}  // namespace

class FfmPictureClock {
 public:
  FfmPictureClock(int depth, int64_t frameTicks, const std::vector<std::vector<uint8_t>>& headerSets)
      : depth_(size_t(std::max(depth, 1))), frameTicks_(std::max<int64_t>(frameTicks, 1)) {
    H264PictureOrderKeepSets(order_, headerSets);
  }
  FfmPictureClock(const FfmPictureClock&) = delete;
  FfmPictureClock& operator=(const FfmPictureClock&) = delete;
  ~FfmPictureClock() {
    for (Entry& e : held_) av_packet_free(&e.packet);
  }

  // Takes over a packet of the stream, the next in decode order.
  void Push(AVPacket* packet, bool lengthPrefixed, int nalLengthSize) {
    int64_t slot = packet->dts;
    if (slot == kNoTime || (lastSlot_ != kNoTime && slot <= lastSlot_))
      slot = lastSlot_ == kNoTime ? 0 : lastSlot_ + frameTicks_;
    lastSlot_ = slot;
    H264PictureInfo info;
    const bool read = packet->data && packet->size > 0 &&
                      H264ReadPictureOrder(order_, packet->data, size_t(packet->size), lengthPrefixed, nalLengthSize,
                                           &info);
    // A new count, and a chunk whose picture cannot be placed, follow every
    // picture before them.
    if (!read || info.newCount) ShowAll();
    if (read && info.newCount) ++count_;
    recent_.push_back(slot);
    if (recent_.size() > depth_ + 1) recent_.pop_front();
    packet->dts = recent_.front() - int64_t(depth_ + 1 - recent_.size()) * frameTicks_;
    packet->pts = kNoTime;
    held_.push_back({packet, count_, read ? info.order : 0, false});
    slots_.push_back(slot);
    ++waiting_;
    if (!read) ShowAll();
    while (waiting_ > depth_ || (waiting_ > 0 && held_.size() > kMaxHeldPictures)) ShowNext();
  }

  // The input ended: every held picture is shown in order.
  void Flush() {
    ShowAll();
    ended_ = true;
  }
  bool Ended() const { return ended_; }

  // The next packet in decode order whose presentation time is known; null
  // when there is none yet.
  AVPacket* Pop() {
    if (held_.empty() || !held_.front().shown) return nullptr;
    AVPacket* p = held_.front().packet;
    held_.pop_front();
    return p;
  }

 private:
  struct Entry {
    AVPacket* packet;
    int64_t count;
    int64_t order;
    bool shown;
  };

  void ShowNext() {
    Entry* next = nullptr;
    for (Entry& e : held_) {
      if (e.shown) continue;
      if (!next || e.count < next->count || (e.count == next->count && e.order < next->order)) next = &e;
    }
    if (!next || slots_.empty()) return;
    // A stream that reorders deeper than it declares would show a picture
    // before it is decoded: it is shown when decoded instead.
    next->packet->pts = std::max(slots_.front(), next->packet->dts);
    slots_.pop_front();
    next->shown = true;
    --waiting_;
  }

  void ShowAll() {
    while (waiting_ > 0) ShowNext();
  }

  const size_t depth_;
  const int64_t frameTicks_;
  H264PictureOrder order_;
  std::deque<Entry> held_;      // decode order
  std::deque<int64_t> slots_;   // chunk times not yet given to a shown picture, ascending
  std::deque<int64_t> recent_;  // the latest depth + 1 chunk times
  int64_t lastSlot_ = kNoTime;
  int64_t count_ = 0;
  size_t waiting_ = 0;  // held pictures not yet shown
  bool ended_ = false;
};

std::vector<std::vector<uint8_t>> FfmH264HeaderSets(const AVCodecParameters* codec) {
  std::vector<std::vector<uint8_t>> sets;
  if (!codec || !codec->extradata || codec->extradata_size <= 0) return sets;
  ParamSetTable table;
  InitParamSetTable(table);
  if (H264ParseExtradata(codec->extradata, codec->extradata_size, table)) {
    for (int i = 0; i < table.spsCount; ++i) sets.emplace_back(table.sps[i], table.sps[i] + table.spsSize[i]);
    for (int i = 0; i < table.ppsCount; ++i) sets.emplace_back(table.pps[i], table.pps[i] + table.ppsSize[i]);
  }
  FreeParamSetTable(table);
  return sets;
}

namespace {

// Whether the clock times the pictures of st: H.264 that reorders them.
bool TimedByPictureClock(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  return par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_H264 && par->video_delay > 0;
}

// A clock for the pictures of st; null without memory.
std::shared_ptr<FfmPictureClock> NewPictureClock(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  AVRational rate = st->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
  const int64_t ticks =
      rate.num > 0 && rate.den > 0 ? av_rescale_q(1, AVRational{rate.den, rate.num}, st->time_base) : 1;
  try {
    return std::make_shared<FfmPictureClock>(par->video_delay, ticks, FfmH264HeaderSets(par));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// How the units of a packet of the stream are framed.
void NalFraming(const BitstreamHeaderInfo& header, const AVPacket* packet, bool* lengthPrefixed, int* nalLengthSize) {
  *nalLengthSize = 4;
  if (header.valid) {
    *lengthPrefixed = header.lengthPrefixed != 0;
    *nalLengthSize = header.nalLengthSize;
  } else {
    const uint8_t* d = packet->data;
    *lengthPrefixed = !(packet->size >= 4 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1)));
  }
}

}  // namespace

void SFFMpegFmtClass::StartPictureClock() {
  StopPictureClock();
  // An AVI output stores decode order alone; scans time packets themselves.
  if (!InputAvi || OutAvi || ScanMode || !Input) return;
  for (int i = 0; i < InStreamCount; ++i) {
    const FfmInStream& s = InStreams[i];
    if (s.Unmapped || !TimedByPictureClock(s.Stream)) continue;
    PictureClock = NewPictureClock(s.Stream);
    if (!PictureClock) return;
    PictureClockStream = i;
    return;
  }
}

bool SFFMpegFmtClass::PictureClockWillTime(const AVFormatContext* input, int idx) const {
  // The output is not opened yet when the first clip is placed.
  return InputAvi && !OutAviPlanned && !OutAvi && !ScanMode && input && idx >= 0 && idx < InStreamCount &&
         unsigned(idx) < input->nb_streams && TimedByPictureClock(input->streams[idx]);
}

int64_t SFFMpegFmtClass::PictureClockKeyTimeUs(AVFormatContext* input, int idx, int64_t keyUs) {
  if (!PictureClockWillTime(input, idx)) return keyUs;
  const AVStream* st = input->streams[idx];
  const std::shared_ptr<FfmPictureClock> clock = NewPictureClock(st);
  AVPacket* pkt = av_packet_alloc();
  if (!clock || !pkt) {
    av_packet_free(&pkt);
    return keyUs;
  }
  // The key is the first picture read, so the first one handed on; once
  // more pictures than any reordering holds are read it has been shown.
  int64_t shownUs = keyUs;
  bool first = true;
  for (size_t pictures = 0; pictures <= kMaxHeldPictures;) {
    if (AVPacket* ready = clock->Pop()) {
      const int64_t t = FfmRescaleToUs(ready->pts, st->time_base);
      if (t != AV_NOPTS_VALUE) shownUs = std::max(keyUs, t);
      av_packet_free(&ready);
      break;
    }
    if (clock->Ended()) break;
    if (ReadPacket(input, pkt) < 0) {
      clock->Flush();
      continue;
    }
    if (pkt->stream_index != idx) {
      av_packet_unref(pkt);
      continue;
    }
    // Another picture than a key where the input stands: nothing to tell.
    if (first && !(pkt->flags & AV_PKT_FLAG_KEY)) break;
    first = false;
    AVPacket* own = av_packet_alloc();
    if (!own) break;
    av_packet_move_ref(own, pkt);
    bool lengthPrefixed = false;
    int nalLengthSize = 4;
    NalFraming(InStreams[idx].BitstreamHeader, own, &lengthPrefixed, &nalLengthSize);
    clock->Push(own, lengthPrefixed, nalLengthSize);
    ++pictures;
  }
  av_packet_unref(pkt);
  av_packet_free(&pkt);
  return shownUs;
}

void SFFMpegFmtClass::StopPictureClock() {
  PictureClock.reset();
  PictureClockStream = -1;
}

bool SFFMpegFmtClass::PicturesTimedByOrder(const FfmInStream* stream) const {
  return PictureClock && stream && stream->InputIndex == PictureClockStream;
}

int SFFMpegFmtClass::ReadThroughPictureClock(AVPacket* packet) {
  for (;;) {
    if (AVPacket* ready = PictureClock->Pop()) {
      av_packet_move_ref(packet, ready);
      av_packet_free(&ready);
      return 1;
    }
    // The loop ends with the input only once the held pictures are out.
    if (PictureClock->Ended()) {
      InputEnded = 1;
      return 0;
    }
    if (ReadPacket(Input, packet) < 0) {
      av_packet_unref(packet);
      PictureClock->Flush();
      continue;
    }
    if (packet->stream_index != PictureClockStream) return 1;
    AVPacket* own = av_packet_alloc();
    if (!own) {
      av_packet_unref(packet);
      continue;
    }
    av_packet_move_ref(own, packet);
    bool lengthPrefixed = false;
    int nalLengthSize = 4;
    NalFraming(InStreams[PictureClockStream].BitstreamHeader, own, &lengthPrefixed, &nalLengthSize);
    PictureClock->Push(own, lengthPrefixed, nalLengthSize);
  }
}

}  // namespace orv
