#include "produce/PdceRebuild.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "container/ffmpeg/FFMpegFmt.h"
#include "container/ffmpeg/FfmOutStream.h"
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

namespace {

// "video", or "audio stream 2" when the file has several damaged audio
// streams, so that each line names one stream.
QString StreamName(const DamagedStreamEnd& d, const std::vector<DamagedStreamEnd>& all) {
  const QString kind = d.kind == DamagedStreamEnd::Kind::Video   ? QStringLiteral("video")
                       : d.kind == DamagedStreamEnd::Kind::Audio ? QStringLiteral("audio")
                                                                 : QStringLiteral("data");
  int sameKind = 0;
  for (const DamagedStreamEnd& other : all) sameKind += other.kind == d.kind ? 1 : 0;
  return sameKind > 1 ? kind + QStringLiteral(" stream ") + QString::number(d.streamIndex) : kind;
}

// "picture" for video, "packet" for the rest; "N pictures" when N > 1.
QString Units(const DamagedStreamEnd& d, int count) {
  const QString unit = d.kind == DamagedStreamEnd::Kind::Video ? QStringLiteral("picture") : QStringLiteral("packet");
  return count == 1 ? unit : QString::number(count) + QLatin1Char(' ') + unit + QLatin1Char('s');
}

QString DamagedEndLine(const DamagedStreamEnd& d, const std::vector<DamagedStreamEnd>& all) {
  const QString at = QString::number(static_cast<double>(d.timeUs) / 1e6, 'f', 3);
  if (d.damagedPackets == 1)
    return QStringLiteral("Damaged : the last %1 %2 (at %3 s) is cut off; it is left out.")
        .arg(StreamName(d, all), Units(d, 1), at);
  return QStringLiteral("Damaged : the last %1 %2 (from %3 s) are cut off; they are left out.")
      .arg(StreamName(d, all), Units(d, d.damagedPackets), at);
}

// The packets of a stream that are in the new file: those handed on that
// the muxer took.
int KeptPackets(const FfmOutStream& out) { return std::max(out.PacketsWritten - out.PacketsRefused, 0); }

// What became of one copied stream: "video: all 50 pictures kept", or
// "audio: 93 of 95 packets kept (the damaged last packet left out)".
QString StreamTallyText(const FfmOutStream& out, const std::vector<DamagedStreamEnd>& damaged,
                        const std::vector<SFFMpegFmtClass::DropRule>& rules) {
  const AVMediaType type = out.Stream->codecpar->codec_type;
  const QString kind = type == AVMEDIA_TYPE_VIDEO      ? QStringLiteral("video")
                       : type == AVMEDIA_TYPE_AUDIO    ? QStringLiteral("audio")
                       : type == AVMEDIA_TYPE_SUBTITLE ? QStringLiteral("subtitle")
                                                       : QStringLiteral("data");
  const QString unit = type == AVMEDIA_TYPE_VIDEO ? QStringLiteral("pictures") : QStringLiteral("packets");
  const int read = std::max(out.PacketsRead, out.PacketsWritten);
  const int kept = KeptPackets(out);
  if (kept == read)
    return QStringLiteral("%1: all %2 %3 kept").arg(kind).arg(read).arg(unit);
  QString text = QStringLiteral("%1: %2 of %3 %4 kept").arg(kind).arg(kept).arg(read).arg(unit);
  for (size_t i = 0; i < damaged.size() && i < rules.size(); ++i) {
    if (rules[i].StreamIndex != out.SourceIndex || rules[i].Dropped == 0) continue;
    text += QStringLiteral(" (the damaged last %1 left out)").arg(Units(damaged[i], rules[i].Dropped));
  }
  if (out.PacketsRefused > 0)
    text += QStringLiteral(" (%1 refused by the writer as unreadable)").arg(out.PacketsRefused);
  return text;
}

}  // namespace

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

  // A transport stream cut off inside the last PES packet of a stream: what
  // of it is damaged would only play as broken data, so it is left out.
  const std::vector<DamagedStreamEnd> damaged = FindDamagedStreamEnds(SourcePath);
  for (const DamagedStreamEnd& d : damaged) {
    engine->DropRules.push_back({d.streamIndex, d.fromBytePos, d.keepPackets, 0, 0});
    LogAnsi(DamagedEndLine(d, damaged).toUtf8().constData());
  }

  LogAnsi("Writing ...");
  // The run copies one file: a FLAC stream keeps its blocking strategy.
  engine->JoinSources = {SourcePath};
  bool ok = !Stopped.load() && engine->Convert(SourcePath, staged.TempPath(), 1, nullptr) == 1;
  const int streams = engine->OutStreamCount();
  // Per stream, what was kept of what was read: packets the engine leaves
  // out for its own reasons (sound before the first picture, times out of
  // range) count as well as the damaged ones.
  QStringList tallies;
  int64_t packetsKept = 0;
  for (const auto& out : engine->OutStreams) {
    if (!out || !out->Stream) continue;
    tallies << StreamTallyText(*out, damaged, engine->DropRules);
    packetsKept += KeptPackets(*out);
  }
  // A file of which not one picture or sound packet could be kept is no
  // rebuilt file, however the copy ended.
  if (ok && packetsKept == 0 && !Stopped.load()) {
    LogFailure(tallies.isEmpty() ? QStringLiteral(" : Nothing could be recovered: the file holds no readable stream.")
                                 : QStringLiteral(" : Nothing could be recovered: ") + tallies.join(QStringLiteral("; ")) +
                                       QLatin1Char('.'));
    ok = false;
  }
  // A file whose trailer (its index) could not be written is no rebuilt file.
  const bool finished = engine->Finish() == 1;
  if (ok && !finished) ok = false;
  engine_.Finish();
  if (ok && !Stopped.load() && !CheckFreeDiskSpace(this)) ok = false;

  // A stop that comes once the commit began is too late: the file is
  // complete, and the stop is refused.
  bool succeeded = ok && !Stopped.load() && ClaimCommit();
  if (succeeded && !staged.Commit(&reason)) {
    LogFailure(" : " + reason);
    succeeded = false;
  }
  staged.Discard();
  if (succeeded) {
    ReportProgress(1000);
    // One line per stream: the tool window's log does not wrap, and the
    // tallies of two streams on one line run past its width.
    LogAnsi(QStringLiteral("Rebuilt : %1 stream(s) copied into a new file:").arg(streams).toUtf8().constData());
    for (qsizetype i = 0; i < tallies.size(); ++i)
      LogAnsi(QStringLiteral("   %1%2").arg(tallies[i], i + 1 == tallies.size() ? "." : ";").toUtf8().constData());
  }
  const HRESULT result = succeeded ? S_OK : E_FAIL;
  LogAnsi("");
  Log(GetLangText("Base", FAILED(result) ? "Failure" : "Completed"));
  return result;
}

// ---------------------------------------------------------------------------
// Cut-off stream ends of a transport stream

namespace {

constexpr int kTsPacket = 188;
// Enough packets to hold the last PES packet of any stream we rebuild.
constexpr int64_t kTailBytes = 8 * 1024 * 1024;

// What the packets of one PID say about its last PES packet.
struct TsTail {
  int64_t pesStart = -1;   // file offset of the packet that starts it
  int64_t payload = 0;     // bytes of it (PES header included) in whole packets
  int64_t wholeBytes = -1;  // bytes of it before the first skipped count; -1: none skipped
  int headerBytes = 0;     // its PES header
  int statedLength = -1;   // the PES header's length field (0: unstated)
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
    tail->wholeBytes = -1;
    tail->statedLength = -1;
    tail->headerBytes = 0;
    const uint8_t* pes = p + from;
    if (kTsPacket - from >= 9 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1) {
      tail->statedLength = (pes[4] << 8) | pes[5];
      tail->headerBytes = 9 + pes[8];
    }
  } else if (tail->pesStart >= 0 && tail->lastCounter >= 0) {
    // A repeated packet is sent twice on purpose; the demuxer takes it once.
    if (counter == tail->lastCounter) return;
    if (counter != ((tail->lastCounter + 1) & 15) && tail->wholeBytes < 0) tail->wholeBytes = tail->payload;
  }
  tail->lastCounter = counter;
  if (tail->pesStart >= 0) tail->payload += kTsPacket - from;
}

// Where a PID's last PES packet starts and how many of its payload bytes
// (after its PES header) are whole.
struct CutOffPes {
  int64_t pesStart = -1;
  int64_t wholePayload = 0;
};

// Looks at the end of the file: the cut-off last PES packet of each of
// `pids` (whole ones are left out of the answer; so is everything when the end
// cannot be read as packets).
std::map<int, CutOffPes> CutOffLastPes(const QString& path, const std::vector<int>& pids, int recordSize) {
  std::map<int, CutOffPes> answer;
  QFile file;
  if (!orv::OpenFileForReading(&file, path)) return answer;
  const int64_t size = file.size();
  const int64_t from = std::max<int64_t>(0, size - kTailBytes);
  if (!file.seek(from)) return answer;
  const QByteArray bytes = file.read(size - from);
  if (bytes.size() != size - from) return answer;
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
  if (first < 0) return answer;
  std::map<int, TsTail> tails;
  for (int pid : pids) tails[pid];
  int64_t at = first;
  for (; at + recordSize <= n; at += recordSize) {
    const uint8_t* p = data + at + prefix;
    if (p[1] & 0x80) continue;  // the sender marked it broken
    const auto it = tails.find(((p[1] & 0x1F) << 8) | p[2]);
    if (it != tails.end()) AddTsPacket(&it->second, p, from + at);
  }
  // A record the file ends inside: its packet is lost. When the file ends
  // before the packet's number, that packet may have continued the last PES
  // packet of any stream whose PES packets state no length (video, as a
  // rule): each of those counts as cut off.
  const int64_t partial = n - at;
  const int endPid = partial >= prefix + 3 ? (((data[at + prefix + 1] & 0x1F) << 8) | data[at + prefix + 2]) : -1;
  const bool endPidUnknown = partial > 0 && endPid < 0;
  for (const auto& [pid, tail] : tails) {
    if (tail.pesStart < 0) continue;
    const bool endsInside = pid == endPid || (endPidUnknown && tail.statedLength <= 0);
    const bool short_ = tail.statedLength > 0 && tail.payload < tail.statedLength + 6;
    if (!endsInside && tail.wholeBytes < 0 && !short_) continue;
    const int64_t whole = tail.wholeBytes >= 0 ? tail.wholeBytes : tail.payload;
    answer[pid] = {tail.pesStart, std::max<int64_t>(0, whole - tail.headerBytes)};
  }
  return answer;
}

// BDAV files put a 4-byte time code in front of every packet.
int TsRecordSize(const QString& path) {
  QFile head;
  if (!orv::OpenFileForReading(&head, path)) return kTsPacket;
  const QByteArray b = head.read(3 * 192 + 8);
  auto syncAt = [&](int o, int step) {
    for (int k = 0; k < 3; ++k)
      if (o + k * step >= b.size() || static_cast<uint8_t>(b[o + k * step]) != 0x47) return false;
    return true;
  };
  return !syncAt(0, kTsPacket) && syncAt(4, 192) ? 192 : kTsPacket;
}

}  // namespace

std::vector<DamagedStreamEnd> FindDamagedStreamEnds(const QString& path) {
  std::vector<DamagedStreamEnd> answer;
  AVFormatContext* input = nullptr;
  if (FfmOpenLocalInput(&input, path) < 0) return answer;
  if (avformat_find_stream_info(input, nullptr) < 0 || !input->iformat || !input->iformat->name ||
      QByteArray(input->iformat->name) != "mpegts") {
    FfmCloseInput(&input);
    return answer;
  }
  std::vector<int> pids;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVMediaType type = input->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) pids.push_back(input->streams[i]->id);
  }
  const std::map<int, CutOffPes> cut = CutOffLastPes(path, pids, TsRecordSize(path));
  // What the demuxer makes of each cut-off PES packet, read from a little
  // before the first of them: its packets, in order, from the first that
  // starts at or after the PES packet's offset (the engine counts them the
  // same way). Those that end before the damage are whole; one that ends
  // right at it may have been cut there, which only its codec's header could
  // tell, so it goes too.
  struct Tally {
    DamagedStreamEnd end;
    int64_t wholePayload = 0;
    int64_t bytes = 0;
    bool started = false;
  };
  std::map<int, Tally> tallies;
  int64_t earliest = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    const auto it = cut.find(st->id);
    if (it == cut.end()) continue;
    Tally t;
    t.end.streamIndex = static_cast<int>(i);
    t.end.kind = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? DamagedStreamEnd::Kind::Video
                                                                 : DamagedStreamEnd::Kind::Audio;
    t.end.fromBytePos = it->second.pesStart;
    t.wholePayload = it->second.wholePayload;
    tallies[static_cast<int>(i)] = t;
    earliest = earliest < 0 ? it->second.pesStart : std::min(earliest, it->second.pesStart);
  }
  if (!tallies.empty()) {
    const int64_t fileStart = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    AVPacket* pkt = av_packet_alloc();
    if (pkt && av_seek_frame(input, -1, std::max<int64_t>(0, earliest - 64 * TsRecordSize(path)), AVSEEK_FLAG_BYTE) >= 0) {
      while (av_read_frame(input, pkt) >= 0) {
        const auto it = tallies.find(pkt->stream_index);
        if (it != tallies.end()) {
          Tally& t = it->second;
          if (!t.started && pkt->pos >= t.end.fromBytePos) t.started = true;
          if (t.started) {
            t.bytes += pkt->size;
            // A video PES packet holds one picture, and the engine may glue
            // the parser's pieces of it back together: all of it goes.
            if (t.end.kind == DamagedStreamEnd::Kind::Audio && t.bytes < t.wholePayload) {
              ++t.end.keepPackets;
            } else if (t.end.damagedPackets++ == 0) {
              const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
              const AVRational tb = input->streams[pkt->stream_index]->time_base;
              t.end.timeUs = ts == AV_NOPTS_VALUE
                                 ? 0
                                 : av_rescale_q(ts, tb, AVRational{1, 1000000}) - fileStart;
            }
          }
        }
        av_packet_unref(pkt);
      }
    }
    av_packet_free(&pkt);
  }
  for (const auto& [index, t] : tallies)
    if (t.end.damagedPackets > 0) answer.push_back(t.end);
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
