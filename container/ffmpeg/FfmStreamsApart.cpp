// Inputs whose streams are timed apart: a Windows Media stream whose times
// start far from the others' is learnt from the first packets and moved
// back, and seeks on such an input read forward on the shared timeline.

#include "container/ffmpeg/FfmInputInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace orv {

using namespace ffminput;

// Some Windows Media writers start one stream's times far from the others'
// (an encoder's own offset of 1,000 hours kept by the muxer): its packets
// lie far past the end the file states while another stream's lie within it.
// Such a stream is moved back to where the earliest stream starts. The rule
// is strict, since a wrong shift moves every packet of the stream: only a
// Windows Media input with a stated duration, only a stream whose first few
// packets all lie past that end by at least the file's duration (and at
// least a second) and agree with each other within a few seconds. The first
// packets are looked at, up to a bounded count, and the input is put back at
// its start.
void SFFMpegFmtClass::LearnStreamsApart() {
  StreamShift.clear();
  ApartStream = -1;
  if (!Input || !Input->iformat || std::strcmp(Input->iformat->name, "asf") != 0) return;
  // The file's own length is the streams' stated one: the library's figure
  // for the whole input spans the streams' distance.
  int64_t durationUs = AV_NOPTS_VALUE;
  for (unsigned i = 0; i < Input->nb_streams; ++i) {
    const int64_t d = FfmRescaleToUs(Input->streams[i]->duration, Input->streams[i]->time_base);
    if (IsSet(d) && d > 0 && (!IsSet(durationUs) || d < durationUs)) durationUs = d;
  }
  if (!IsSet(durationUs) || durationUs >= kFfmMaxFileTimeUs) return;
  constexpr size_t kPacketsLooked = 3;
  constexpr int kMaxPackets = 20000;
  constexpr int64_t kAgreeUs = 5000000;
  const unsigned count = Input->nb_streams;
  std::vector<std::vector<int64_t>> first(count);  // us, as stored
  // The first packets are those at the data start: an input taken over
  // from a probe stands wherever that probe's reading stopped. (Time 0 puts
  // this demuxer on its first data packet, whatever its streams' times.)
  if (av_seek_frame(Input, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) return;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  const auto allSeen = [&] {
    for (unsigned i = 0; i < count; ++i) {
      const AVStream* st = Input->streams[i];
      if (st->discard != AVDISCARD_ALL && first[i].size() < kPacketsLooked) return false;
    }
    return true;
  };
  for (int n = 0; n < kMaxPackets && !allSeen() && av_read_frame(Input, pkt) >= 0; ++n) {
    const unsigned i = unsigned(pkt->stream_index);
    if (i < count && first[i].size() < kPacketsLooked) {
      const int64_t t = FfmPacketTimeUs(Input->streams[i], pkt);
      if (IsSet(t)) first[i].push_back(t);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  const int64_t margin = std::max<int64_t>(durationUs, 1000000);
  int64_t earliest = AV_NOPTS_VALUE;
  int earliestStream = -1;
  for (unsigned i = 0; i < count; ++i) {
    if (first[i].empty() || first[i].front() > durationUs) continue;
    if (!IsSet(earliest) || first[i].front() < earliest) {
      earliest = first[i].front();
      earliestStream = int(i);
    }
  }
  std::vector<int64_t> shift(count, 0);
  bool any = false;
  if (IsSet(earliest)) {
    for (unsigned i = 0; i < count; ++i) {
      if (first[i].size() != kPacketsLooked) continue;
      const auto [lo, hi] = std::minmax_element(first[i].begin(), first[i].end());
      if (*lo < earliest + durationUs + margin || *hi - *lo > kAgreeUs) continue;
      const AVStream* st = Input->streams[i];
      shift[i] = av_rescale_q(first[i].front() - earliest, AVRational{1, 1000000}, st->time_base);
      any = true;
    }
  }
  if (any) {
    StreamShift = std::move(shift);
    ApartStream = earliestStream;
    // The library's own figures of a moved stream follow it.
    for (unsigned i = 0; i < count; ++i) {
      AVStream* st = Input->streams[i];
      if (StreamShift[i] != 0 && IsSet(st->start_time) && st->start_time >= StreamShift[i])
        st->start_time -= StreamShift[i];
    }
    // The whole input lasts as long as its longest stream, not the span
    // between the streams' starts.
    int64_t longest = 0;
    for (unsigned i = 0; i < count; ++i) {
      const int64_t d = FfmRescaleToUs(Input->streams[i]->duration, Input->streams[i]->time_base);
      if (IsSet(d) && d > longest) longest = d;
    }
    if (longest > 0) Input->duration = longest;
  }
  // Back to the start for what follows.
  if (ApartStream >= 0) {
    SeekInput(Input, -1, AVSEEK_FLAG_BACKWARD, 0);
  } else {
    av_seek_frame(Input, -1, IsSet(Input->start_time) ? Input->start_time : 0, AVSEEK_FLAG_BACKWARD);
  }
}

// The demuxer seeks a moved stream by its own times and the others by
// theirs, and lands apart. A seek on such an input goes back to the file
// start and reads forward on the shared timeline to the last key picture of
// the index stream at or before the time, then starts again there: the
// packets before it are read once more and passed over.
int SFFMpegFmtClass::SeekApartInput(int streamIndex, int64_t timestamp) {
  const AVStream* first = Input->streams[ApartStream];
  const auto toStart = [&] {
    return av_seek_frame(Input, ApartStream, IsSet(first->start_time) ? first->start_time : 0, AVSEEK_FLAG_BACKWARD);
  };
  int rc = toStart();
  if (rc < 0) return rc;
  int64_t targetUs = timestamp;
  if (streamIndex >= 0 && streamIndex < static_cast<int>(Input->nb_streams))
    targetUs = FfmRescaleToUs(timestamp, Input->streams[streamIndex]->time_base);
  const int idx = FfmFindIndexStream(Input);
  if (!IsSet(targetUs) || targetUs <= StartTimeOr0(Input) || idx < 0) return rc;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return rc;
  int read = 0, before = 0;
  while (!AbortRequested && ReadPacket(Input, pkt) >= 0) {
    bool past = false;
    if (pkt->stream_index == idx) {
      const int64_t t = FfmPacketTimeUs(Input->streams[idx], pkt);
      if (IsSet(t) && t > targetUs) {
        past = true;
      } else if (IsSet(t) && (pkt->flags & AV_PKT_FLAG_KEY)) {
        before = read;
      }
    }
    av_packet_unref(pkt);
    if (past) break;
    ++read;
  }
  av_packet_free(&pkt);
  rc = toStart();
  if (rc >= 0) FfmSkipPackets(Input, before);
  return rc;
}

}  // namespace orv
