// What the probe of a transport stream found, kept for a later opening of the
// same unchanged file. Only the latest few probed transport-stream inputs stay
// parked (each holds its demuxer's buffers); the copy of any other file opens
// it again and would search its streams' information all over. With the
// earlier answers at hand, that search is told the frame rates it would
// otherwise count some twenty pictures to learn, so it stops after the first
// packets of each stream (the end of the file is still read for the
// durations); every answer it then gives is compared with the kept one, and a
// file whose answers differ in anything is probed again in full.

#include "container/ffmpeg/FfmInputInternal.h"

#include "mediainfo/ContainerDetect.h"

#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace ffminput {

struct KeptProbe {
  struct Stream {
    AVCodecParameters* Par = nullptr;  // owned
    AVRational TimeBase{0, 1}, Sar{0, 1}, RFrameRate{0, 1}, AvgFrameRate{0, 1};
    int64_t StartTime = 0, Duration = 0, NbFrames = 0;
    int Index = 0, Id = 0, Disposition = 0;
    std::vector<std::pair<std::string, std::string>> Metadata;
    std::vector<std::pair<int, std::vector<uint8_t>>> SideData;
  };
  QString Path;
  MediaFileStamp Stamp;
  std::vector<FfmOpenedStream> Opened;  // the streams as the opening found them
  int64_t StartTime = 0, Duration = 0, BitRate = 0;
  std::vector<std::pair<std::string, std::string>> Metadata;
  std::vector<Stream> Streams;
  ~KeptProbe() {
    for (Stream& s : Streams) avcodec_parameters_free(&s.Par);
  }
};

namespace {

// Each record is small (the codec parameters and their private data): enough
// for the files of a long clip list.
constexpr size_t kMaxKeptProbes = 256;
std::atomic<uint64_t> g_fullSearches{0};
std::atomic<uint64_t> g_keptUses{0};

std::mutex& KeptMutex() {
  static std::mutex m;
  return m;
}
std::list<std::shared_ptr<const KeptProbe>>& Kept() {
  static std::list<std::shared_ptr<const KeptProbe>> list;
  return list;
}

bool IsTransportStream(const AVFormatContext* ic) {
  return ic && ic->iformat && ic->iformat->name && !std::strcmp(ic->iformat->name, "mpegts");
}

// The stamp of the file an input reads through our own I/O layer, still the
// one it had when it was opened; false where the input reads anything else.
bool InputFileStamp(const AVFormatContext* ic, MediaFileStamp* stamp) {
  const AVIOContext* pb = ic->pb;
  if (!pb || !(ic->flags & AVFMT_FLAG_CUSTOM_IO) || pb->read_packet != ReadLocalFile || !pb->opaque) return false;
  const auto* io = static_cast<const LocalFileIo*>(pb->opaque);
  return io->fd >= 0 && io->stamped && io->patches.empty() && TakeMediaFileStampOfFd(io->fd, stamp) &&
         *stamp == io->opened;
}

std::vector<std::pair<std::string, std::string>> DictEntries(const AVDictionary* d) {
  std::vector<std::pair<std::string, std::string>> out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) out.emplace_back(e->key, e->value);
  return out;
}

std::vector<std::pair<int, std::vector<uint8_t>>> SideDataOf(const AVStream* st) {
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for (int i = 0; i < st->nb_side_data; ++i) {
    const AVPacketSideData& sd = st->side_data[i];
    out.emplace_back(int(sd.type), std::vector<uint8_t>(sd.data, sd.data + sd.size));
  }
  return out;
}

bool SameRational(AVRational a, AVRational b) { return a.num == b.num && a.den == b.den; }

bool SameChannelLayout(const AVChannelLayout& a, const AVChannelLayout& b) {
  if (a.order != b.order || a.nb_channels != b.nb_channels) return false;
  if (a.order == AV_CHANNEL_ORDER_CUSTOM) {
    if (!a.u.map || !b.u.map) return a.u.map == b.u.map;
    for (int i = 0; i < a.nb_channels; ++i)
      if (a.u.map[i].id != b.u.map[i].id || std::strcmp(a.u.map[i].name, b.u.map[i].name)) return false;
    return true;
  }
  return a.order == AV_CHANNEL_ORDER_UNSPEC || a.u.mask == b.u.mask;
}

// Every field but a sound stream's bit rate: that is the running average of
// the frames the probe's parser happened to see, over more frames in a probe
// that counts pictures; the kept one is taken.
bool SameCodecParameters(const AVCodecParameters* a, const AVCodecParameters* b) {
  if (a->extradata_size != b->extradata_size ||
      (a->extradata_size > 0 && std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size))))
    return false;
  return a->codec_type == b->codec_type && a->codec_id == b->codec_id && a->codec_tag == b->codec_tag &&
         a->format == b->format && (a->codec_type == AVMEDIA_TYPE_AUDIO || a->bit_rate == b->bit_rate) &&
         a->bits_per_coded_sample == b->bits_per_coded_sample && a->bits_per_raw_sample == b->bits_per_raw_sample &&
         a->profile == b->profile && a->level == b->level && a->width == b->width && a->height == b->height &&
         SameRational(a->sample_aspect_ratio, b->sample_aspect_ratio) && a->field_order == b->field_order &&
         a->color_range == b->color_range && a->color_primaries == b->color_primaries &&
         a->color_trc == b->color_trc && a->color_space == b->color_space &&
         a->chroma_location == b->chroma_location && a->video_delay == b->video_delay &&
         SameChannelLayout(a->ch_layout, b->ch_layout) && a->sample_rate == b->sample_rate &&
         a->block_align == b->block_align && a->frame_size == b->frame_size &&
         a->initial_padding == b->initial_padding && a->trailing_padding == b->trailing_padding &&
         a->seek_preroll == b->seek_preroll;
}

}  // namespace

void CountFullStreamInfoSearch() { g_fullSearches.fetch_add(1); }

std::vector<FfmOpenedStream> OpenedStreams(const AVFormatContext* ic) {
  std::vector<FfmOpenedStream> out;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    out.push_back({st->id, st->codecpar->codec_type, st->codecpar->codec_id});
  }
  return out;
}

void KeepProbeAnswers(const QString& path, const AVFormatContext* ic, const std::vector<FfmOpenedStream>& opened) {
  MediaFileStamp stamp;
  if (!IsTransportStream(ic) || !InputFileStamp(ic, &stamp) || !IsSettledFileTime(stamp.ModifiedNs, stamp.ChangedNs) ||
      opened.size() != ic->nb_streams)
    return;
  auto kept = std::make_shared<KeptProbe>();
  kept->Path = path;
  kept->Stamp = stamp;
  kept->Opened = opened;
  kept->StartTime = ic->start_time;
  kept->Duration = ic->duration;
  kept->BitRate = ic->bit_rate;
  kept->Metadata = DictEntries(ic->metadata);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    KeptProbe::Stream s;
    s.Par = avcodec_parameters_alloc();
    if (!s.Par || avcodec_parameters_copy(s.Par, st->codecpar) < 0) {
      avcodec_parameters_free(&s.Par);
      return;
    }
    s.TimeBase = st->time_base;
    s.Sar = st->sample_aspect_ratio;
    s.RFrameRate = st->r_frame_rate;
    s.AvgFrameRate = st->avg_frame_rate;
    s.StartTime = st->start_time;
    s.Duration = st->duration;
    s.NbFrames = st->nb_frames;
    s.Index = st->index;
    s.Id = st->id;
    s.Disposition = st->disposition;
    s.Metadata = DictEntries(st->metadata);
    s.SideData = SideDataOf(st);
    kept->Streams.push_back(std::move(s));
  }
  std::lock_guard<std::mutex> lock(KeptMutex());
  auto& list = Kept();
  list.remove_if([&path](const std::shared_ptr<const KeptProbe>& k) { return k->Path == path; });
  list.push_front(std::move(kept));
  if (list.size() > kMaxKeptProbes) list.pop_back();
}

std::shared_ptr<const KeptProbe> FindKeptProbe(const QString& path, const AVFormatContext* ic) {
  MediaFileStamp stamp;
  if (!IsTransportStream(ic) || !InputFileStamp(ic, &stamp)) return nullptr;
  std::lock_guard<std::mutex> lock(KeptMutex());
  for (const auto& k : Kept()) {
    if (k->Path != path) continue;
    // The opening must have found the streams the kept probe began with, and
    // the probe must have found no others.
    if (!(k->Stamp == stamp) || k->Streams.size() != ic->nb_streams || OpenedStreams(ic) != k->Opened)
      return nullptr;
    return k;
  }
  return nullptr;
}

void ForgetKeptProbe(const QString& path) {
  std::lock_guard<std::mutex> lock(KeptMutex());
  Kept().remove_if([&path](const std::shared_ptr<const KeptProbe>& k) { return k->Path == path; });
}

void PresetKeptFrameRates(AVFormatContext* ic, const KeptProbe& kept) {
  for (unsigned i = 0; i < ic->nb_streams && i < kept.Streams.size(); ++i) {
    const KeptProbe::Stream& s = kept.Streams[i];
    AVStream* st = ic->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !s.RFrameRate.num || !s.AvgFrameRate.num) continue;
    st->r_frame_rate = s.RFrameRate;
    st->avg_frame_rate = s.AvgFrameRate;
  }
}

bool MatchKeptProbe(AVFormatContext* ic, const KeptProbe& kept) {
  if (ic->nb_streams != kept.Streams.size() || ic->start_time != kept.StartTime || ic->duration != kept.Duration ||
      ic->bit_rate != kept.BitRate || DictEntries(ic->metadata) != kept.Metadata)
    return false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const KeptProbe::Stream& s = kept.Streams[i];
    if (st->index != s.Index || st->id != s.Id || st->disposition != s.Disposition ||
        !SameRational(st->time_base, s.TimeBase) || !SameRational(st->sample_aspect_ratio, s.Sar) ||
        !SameRational(st->r_frame_rate, s.RFrameRate) || !SameRational(st->avg_frame_rate, s.AvgFrameRate) ||
        st->start_time != s.StartTime || st->duration != s.Duration || st->nb_frames != s.NbFrames ||
        !SameCodecParameters(st->codecpar, s.Par) || DictEntries(st->metadata) != s.Metadata ||
        SideDataOf(st) != s.SideData)
      return false;
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->codecpar->bit_rate = kept.Streams[i].Par->bit_rate;
  g_keptUses.fetch_add(1);
  return true;
}

void DropKeptProbes() {
  std::lock_guard<std::mutex> lock(KeptMutex());
  Kept().clear();
}

}  // namespace ffminput

bool FfmLookAtKeptProbe(const QString& path,
                        const std::function<void(const std::vector<const AVCodecParameters*>&)>& look) {
  MediaFileStamp now;
  if (!look || !TakeMediaFileStamp(path, &now)) return false;
  std::shared_ptr<const ffminput::KeptProbe> kept;
  {
    std::lock_guard<std::mutex> lock(ffminput::KeptMutex());
    for (const auto& k : ffminput::Kept())
      if (k->Path == path) {
        kept = k;
        break;
      }
  }
  if (!kept || !(kept->Stamp == now)) return false;
  std::vector<const AVCodecParameters*> pars;
  for (const ffminput::KeptProbe::Stream& s : kept->Streams) pars.push_back(s.Par);
  look(pars);
  return true;
}

uint64_t FfmFullStreamInfoSearchCount() { return ffminput::g_fullSearches.load(); }
uint64_t FfmKeptProbeUseCount() { return ffminput::g_keptUses.load(); }

}  // namespace orv
