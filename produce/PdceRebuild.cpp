#include "produce/PdceRebuild.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "container/ffmpeg/FFMpegFmt.h"
#include "foundation/Language.h"
#include "produce/PdceChecks.h"
#include "produce/StagedOutput.h"
#include "platform/NativePath.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace orv {

std::unique_ptr<SPdceRoot> SPdceReconstructFfmThread::CreateProducer() {
  return std::make_unique<SPdceReconstructFfm>();
}

SPdceReconstructFfm::SPdceReconstructFfm() = default;

SPdceReconstructFfm::~SPdceReconstructFfm() = default;

void SPdceReconstructFfm::Stop() {
  SPdceRoot::Stop();
  engine_.Abort();
}

HRESULT SPdceReconstructFfm::Run() {
  LastPermille = 0;
  ReportProgress(0);
  Log(GetLangText("Base", "Initialization") + " ...");
  LogAnsi("");

  SFFMpegFmtClass* engine = engine_.Start(this);

  // A missing source, or a folder, is named as such rather than left to the
  // engine's "unknown format".
  if (!orv::FileInfo(SourcePath).isFile()) {
    LogFailure(". " + GetLangText("Orve1", "FileNotExist") + " - " + orv::FileInfo(SourcePath).fileName());
    LogAnsi("");
    Log(GetLangText("Base", "Failure"));
    return E_FAIL;
  }
  // The rebuild never writes over its own source, by any name.
  if (!CheckDestinationNotSource(this, nullptr)) {
    LogAnsi("");
    Log(GetLangText("Base", "Failure"));
    return E_FAIL;
  }
  // The rebuilt file is written under a temporary name and takes the
  // destination's place only when the run succeeded.
  OutputCreated = 0;
  StagedOutput staged;
  QString reason;
  if (staged.Begin(DestinationPath, &reason) != StagedOutput::Result::Ready) {
    LogFailure(" : " + reason);
    LogAnsi("");
    Log(GetLangText("Base", "Failure"));
    return E_FAIL;
  }

  // A transport stream cut off inside its last picture: that picture would
  // only show as a broken one, so it is left out.
  const DamagedLastPicture damaged = FindDamagedLastPicture(SourcePath);
  if (damaged.found) {
    engine->DropStreamIndex = damaged.streamIndex;
    engine->DropFromBytePos = damaged.fromBytePos;
    LogAnsi(QStringLiteral("Damaged : the last video picture (at %1 s) is cut off; it is left out.")
                .arg(static_cast<double>(damaged.timeUs) / 1e6, 0, 'f', 3)
                .toUtf8()
                .constData());
  }

  LogAnsi("Writing ...");
  bool ok = !Stopped.load() && engine->Convert(SourcePath, staged.TempPath(), 1, nullptr) == 1;
  const int streams = engine->OutStreamCount();
  const bool dropped = engine->DroppedPacketCount > 0;
  // A file whose trailer (its index) could not be written is no rebuilt file.
  const bool finished = engine->Finish() == 1;
  if (ok && !finished) ok = false;
  engine_.Finish();
  if (ok && !Stopped.load() && !CheckFreeDiskSpace(this)) ok = false;

  // A stop that comes after this point is too late: the file is complete.
  bool succeeded = ok && !Stopped.load();
  if (succeeded && !staged.Commit(&reason)) {
    LogFailure(" : " + reason);
    succeeded = false;
  }
  staged.Discard();
  if (succeeded) {
    ReportProgress(1000);
    LogAnsi(QStringLiteral("Rebuilt : %1 stream(s) copied into a new file; %2.")
                .arg(streams)
                .arg(dropped ? QStringLiteral("the damaged last video picture was dropped")
                             : QStringLiteral("nothing was dropped"))
                .toUtf8()
                .constData());
  }
  const HRESULT result = succeeded ? S_OK : E_FAIL;
  LogAnsi("");
  Log(GetLangText("Base", FAILED(result) ? "Failure" : "Completed"));
  return result;
}

// ---------------------------------------------------------------------------
// A cut-off last picture of a transport stream

namespace {

constexpr int kTsPacket = 188;
// Enough packets to hold the last picture of any stream we rebuild.
constexpr int64_t kTailBytes = 8 * 1024 * 1024;

// What the packets of one PID say about its last PES packet.
struct TsTail {
  int64_t pesStart = -1;   // file offset of the packet that starts it
  int64_t payload = 0;     // payload bytes of it in whole packets
  int statedLength = -1;   // the PES header's length field (0: unstated)
  bool gap = false;        // a continuity count was skipped inside it
  int lastCounter = -1;
};

void AddTsPacket(TsTail* tail, const uint8_t* p, int64_t offset) {
  const bool start = (p[1] & 0x40) != 0;
  const int control = (p[3] >> 4) & 3;
  const int counter = p[3] & 15;
  if (!(control & 1)) return;  // no payload: the counter does not move
  int from = 4;
  if (control & 2) from += 1 + p[4];
  if (from > kTsPacket) return;
  if (start) {
    tail->pesStart = offset;
    tail->payload = 0;
    tail->gap = false;
    tail->statedLength = -1;
    const uint8_t* pes = p + from;
    if (kTsPacket - from >= 6 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1) tail->statedLength = (pes[4] << 8) | pes[5];
  } else if (tail->pesStart >= 0 && tail->lastCounter >= 0 && counter != tail->lastCounter &&
             counter != ((tail->lastCounter + 1) & 15)) {
    tail->gap = true;
  }
  tail->lastCounter = counter;
  if (tail->pesStart >= 0) tail->payload += kTsPacket - from;
}

// Looks at the end of the file: the offset of the cut-off last PES packet of
// `pid`, or -1 when it is whole (or the end cannot be read as packets).
int64_t CutOffLastPes(const QString& path, int pid, int recordSize) {
  QFile file;
  if (!orv::OpenFileForReading(&file, path)) return -1;
  const int64_t size = file.size();
  const int64_t from = std::max<int64_t>(0, size - kTailBytes);
  if (!file.seek(from)) return -1;
  const QByteArray bytes = file.read(size - from);
  if (bytes.size() != size - from) return -1;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const int64_t n = bytes.size();
  const int prefix = recordSize - kTsPacket;
  // The first offset from which every record to the end starts in step.
  int64_t first = -1;
  for (int64_t o = 0; o < recordSize && o < n && first < 0; ++o) {
    bool inStep = true;
    int64_t records = 0;
    for (int64_t at = o + prefix; at < n && inStep; at += recordSize, ++records) inStep = data[at] == 0x47;
    if (inStep && records >= 2) first = o;
  }
  if (first < 0) return -1;
  TsTail tail;
  int64_t at = first;
  for (; at + recordSize <= n; at += recordSize) {
    const uint8_t* p = data + at + prefix;
    if (p[1] & 0x80) continue;  // the sender marked it broken
    if ((((p[1] & 0x1F) << 8) | p[2]) == pid) AddTsPacket(&tail, p, from + at);
  }
  if (tail.pesStart < 0) return -1;
  // A record the file ends inside: its packet is lost.
  const int64_t partial = n - at;
  const bool endsInside = partial >= prefix + 3 && ((((data[at + prefix + 1] & 0x1F) << 8) | data[at + prefix + 2]) == pid);
  const bool short_ = tail.statedLength > 0 && tail.payload < tail.statedLength + 6;
  if (endsInside || tail.gap || short_) return tail.pesStart;
  return -1;
}

}  // namespace

DamagedLastPicture FindDamagedLastPicture(const QString& path) {
  DamagedLastPicture answer;
  AVFormatContext* input = nullptr;
  if (FfmOpenLocalInput(&input, path) < 0) return answer;
  if (avformat_find_stream_info(input, nullptr) < 0 || !input->iformat || !input->iformat->name ||
      QByteArray(input->iformat->name) != "mpegts") {
    FfmCloseInput(&input);
    return answer;
  }
  const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    FfmCloseInput(&input);
    return answer;
  }
  const AVStream* st = input->streams[video];
  // BDAV files put a 4-byte time code in front of every packet.
  QFile head;
  int recordSize = kTsPacket;
  if (orv::OpenFileForReading(&head, path)) {
    const QByteArray b = head.read(3 * 192 + 8);
    auto syncAt = [&](int o, int step) {
      for (int k = 0; k < 3; ++k)
        if (o + k * step >= b.size() || static_cast<uint8_t>(b[o + k * step]) != 0x47) return false;
      return true;
    };
    if (!syncAt(0, kTsPacket) && syncAt(4, 192)) recordSize = 192;
  }
  const int64_t pesStart = CutOffLastPes(path, st->id, recordSize);
  if (pesStart >= 0) {
    // The demuxer's packets of that PES, read from a little before it.
    AVPacket* pkt = av_packet_alloc();
    const int64_t seekTo = std::max<int64_t>(0, pesStart - 64 * recordSize);
    if (pkt && av_seek_frame(input, -1, seekTo, AVSEEK_FLAG_BYTE) >= 0) {
      while (av_read_frame(input, pkt) >= 0) {
        if (pkt->stream_index == video && pkt->pos >= pesStart && !answer.found) {
          const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
          const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
          answer.found = true;
          answer.streamIndex = video;
          answer.fromBytePos = pesStart;
          answer.timeUs = t == AV_NOPTS_VALUE ? 0 : av_rescale_q(t - start, st->time_base, AVRational{1, 1000000});
        }
        av_packet_unref(pkt);
      }
    }
    av_packet_free(&pkt);
  }
  FfmCloseInput(&input);
  return answer;
}

// ---------------------------------------------------------------------------
// Timestamp break of an MPEG program stream

namespace {

constexpr int64_t kStepBytes = 512000;
constexpr int64_t kBackLimitUs = 1000000;         // more than 1 s below the highest
constexpr int64_t kForwardLimitUs = 36000000000;  // more than 10 hours above it

struct Track {
  int64_t highest = AV_NOPTS_VALUE;
  bool suspect = false;
};

enum class Verdict { Fine, Suspect, Break };

Verdict Test(Track& track, int64_t t) {
  if (track.highest != AV_NOPTS_VALUE && (t + kBackLimitUs < track.highest || track.highest + kForwardLimitUs < t)) {
    if (track.suspect) return Verdict::Break;
    track.suspect = true;
    return Verdict::Suspect;
  }
  track.suspect = false;
  track.highest = track.highest == AV_NOPTS_VALUE ? t : std::max(track.highest, t);
  return Verdict::Fine;
}

}  // namespace

bool ScanTimestampBreak(AVFormatContext* input, int s) {
  if (!input || !input->pb || s < 0 || s >= static_cast<int>(input->nb_streams)) return false;
  const int64_t start = input->start_time;
  if (start == AV_NOPTS_VALUE || start >= 0) {
    av_seek_frame(input, -1, 0, AVSEEK_FLAG_BACKWARD);
  } else if (av_seek_frame(input, -1, start, AVSEEK_FLAG_BACKWARD) < 0) {
    av_seek_frame(input, -1, 0, AVSEEK_FLAG_BACKWARD);
  }
  const int64_t base = start == AV_NOPTS_VALUE ? 0 : start;

  const int64_t size = avio_size(input->pb);
  int64_t pos = avio_seek(input->pb, 0, SEEK_CUR);
  if (size <= 0 || pos < 0) return false;
  const int64_t bigStep = std::max<int64_t>((size - pos) / 60, kStepBytes);
  const int64_t smallStep = std::max<int64_t>(bigStep / 10, kStepBytes);
  const int64_t slowZone = size - static_cast<int64_t>(std::trunc(static_cast<double>(bigStep) * 1.5));
  const int64_t endLimit = size - kStepBytes;

  const AVRational tb = input->streams[s]->time_base;
  Track pts;
  Track dts;
  int missing = 0;
  bool result = false;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return false;
  while (av_read_frame(input, pkt) >= 0) {
    if (pkt->stream_index != s) {
      av_packet_unref(pkt);
      continue;
    }
    bool readOn = false;
    bool end = false;
    if (pkt->pts != AV_NOPTS_VALUE) {
      const Verdict v = Test(pts, av_rescale_q(pkt->pts, tb, AVRational{1, 1000000}) - base);
      if (v == Verdict::Break) {
        result = end = true;
      } else if (v == Verdict::Suspect) {
        readOn = true;
      } else if (pkt->dts != AV_NOPTS_VALUE) {
        const Verdict d = Test(dts, av_rescale_q(pkt->dts, tb, AVRational{1, 1000000}) - base);
        if (d == Verdict::Break)
          result = end = true;
        else if (d == Verdict::Suspect)
          readOn = true;
      }
      missing = 0;
    } else if (pkt->dts == AV_NOPTS_VALUE) {
      if (++missing >= 10) result = end = true;
    }
    av_packet_unref(pkt);
    if (end) break;
    if (readOn) continue;
    if (pos <= kStepBytes)
      pos += kStepBytes;
    else if (pos <= bigStep)
      pos += smallStep;
    else if (pos < slowZone)
      pos += bigStep;
    else
      pos += smallStep;
    if (pos <= 0 || pos >= endLimit) break;
    if (avio_seek(input->pb, pos, SEEK_SET) < 0) break;
  }
  av_packet_free(&pkt);
  return result;
}

bool ProbeMpegTimestampBreak(const QString& path) {
  AVFormatContext* input = avformat_alloc_context();
  if (!input) return false;
  input->flags |= AVFMT_FLAG_NONBLOCK;
  if (FfmOpenLocalInput(&input, path) < 0) return false;  // the library freed the context
  bool verdict = false;
  bool analysed = false;
  try {
    analysed = avformat_find_stream_info(input, nullptr) >= 0;
  } catch (...) {
    analysed = false;
  }
  if (analysed && input->iformat && input->iformat->name && QByteArray(input->iformat->name) == "mpeg") {
    int video = -1;
    int audio = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      const AVStream* st = input->streams[i];
      const AVCodecParameters* par = st->codecpar;
      if (st->discard == AVDISCARD_ALL) continue;
      if (video < 0 && par->codec_type == AVMEDIA_TYPE_VIDEO &&
          (par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO) && par->width <= 720 &&
          par->height <= 576)
        video = static_cast<int>(i);
      if (audio < 0 && par->codec_type == AVMEDIA_TYPE_AUDIO) audio = static_cast<int>(i);
    }
    if (video >= 0) {
      // A break in either stream makes seeking in the file untrustworthy.
      verdict = ScanTimestampBreak(input, video);
      if (!verdict && audio >= 0) verdict = ScanTimestampBreak(input, audio);
    }
  }
  FfmCloseInput(&input);
  return verdict;
}

}  // namespace orv
