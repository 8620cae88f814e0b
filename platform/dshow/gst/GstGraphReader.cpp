// The splitter: reads the file with libavformat on a reader thread of its own, feeds one source per stream and follows the graph's seeks.

#include "platform/dshow/gst/GstGraphInternal.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <map>
#include <memory>
#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "bitstream/NalWalk.h"
#include "platform/SettingsStore.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphFileSource.h"
#include "platform/dshow/GraphFilterBase.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/RendererFrame.h"
#include "platform/dshow/VideoProcAmp.h"
#include "platform/dshow/SplitterSkip.h"
#include "platform/dshow/MemAllocator.h"
#include "platform/dshow/gst/AsfReaderFilter.h"
#include "platform/dshow/gst/GstFilterHost.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "platform/dshow/gst/GstMediaTypes.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "platform/dshow/gst/SplitterKeyFilter.h"
#include "platform/dshow/gst/SubtitleOverlay.h"
#include "platform/NativePath.h"
#include "platform/SafeFile.h"

namespace orv::gstgraph {

// The splitter's own format switches, the per-user values that the Filter
// tab's update switches on: a container whose switch holds 0 is refused, so
// the player goes on with its next choice. A missing switch counts as on.
bool FormatSwitchedOn(const AVInputFormat* format) {
  static const struct {
    const char* demuxer;
    const char* name;
  } kSwitches[] = {{"asf", "asf"},
                   {"avi", "avi"},
                   {"mpeg", "mpeg"},
                   {"mpegvideo", "mpeg"},
                   {"mpegts", "mpegts"},
                   {"mov,mp4,m4a,3gp,3g2,mj2", "mp4"},
                   {"matroska,webm", "matroska"},
                   {"ogg", "ogg"},
                   {"rm", "rm"},
                   {"flv", "flv"}};
  const char* name = nullptr;
  for (const auto& s : kSwitches)
    if (format && format->name && std::strcmp(format->name, s.demuxer) == 0) name = s.name;
  SettingsKey key;
  if (!name || !key.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\LAV\\Splitter\\Formats"), false))
    return true;
  uint32_t on = 1;
  return !key.ReadDword(QLatin1String(name), &on) || on != 0;
}

class AvSplitter : public GstFilterBase, public IAMStreamSelect, public IKestSplitterStreams, public GstReaderSeekFields {
 public:
  AvSplitter() : GstFilterBase(ClsidOf(kSplitterClsid)) {
    AddFileInput([this](const QString& path) { return Open(path); });
  }
  ~AvSplitter() override {
    StopReader();
    DropDecodeOrder();
    av_bsf_free(&order_.unpack);
    LeavePipeline();
    for (Choice& c : choices_) FreeMediaType(c.type);
    if (ctx_) avformat_close_input(&ctx_);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (HandOut<IAMStreamSelect>(this, iid, IID_IAMStreamSelect, out)) return S_OK;
    if (HandOut<IKestSplitterStreams>(this, iid, IID_IKestSplitterStreams, out)) return S_OK;
    return GstFilterBase::QueryInterface(iid, out);
  }

  // The picture and sound streams of the file that got no pin because no
  // decoder here takes them, one line each.
  HRESULT GetUnplayableStreams(char16_t** text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (unplayable_.isEmpty()) return S_FALSE;
    *text = CoTaskString(unplayable_.join(QLatin1Char('\n')));
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetPinStream(IPin* pin, char16_t** text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    for (const Stream& s : streams_) {
      if (!pin || static_cast<IPin*>(s.pin) != pin || !s.selected->load()) continue;
      *text = CoTaskString(StreamLine(s.index));
      return *text ? S_OK : E_OUTOFMEMORY;
    }
    return S_FALSE;
  }
  uint32_t AddRef() override { return GstFilterBase::AddRef(); }
  uint32_t Release() override { return GstFilterBase::Release(); }

  // Stream selection: every video, audio and subtitle stream of the file, in
  // file order. One stream of each kind is enabled; enabling another switches
  // the kind's pin over to it in place (the graph stays as it is).
  HRESULT Count(uint32_t* streams) override {
    if (!streams) return E_POINTER;
    *streams = static_cast<uint32_t>(choices_.size());
    return S_OK;
  }
  HRESULT Info(int32_t index, AM_MEDIA_TYPE** mt, uint32_t* flags, uint32_t* lcid, uint32_t* group, char16_t** name,
               IUnknown** object, IUnknown** unk) override {
    if (index < 0 || index >= static_cast<int32_t>(choices_.size())) return S_FALSE;
    const Choice& c = choices_[static_cast<size_t>(index)];
    if (mt) *mt = CreateMediaType(&c.type);
    if (flags) *flags = c.enabled ? AMSTREAMSELECTINFO_ENABLED : 0;
    if (lcid) *lcid = 0;
    if (group) *group = static_cast<uint32_t>(c.kind);
    if (name) *name = c.name.isEmpty() ? nullptr : CoTaskString(c.name);
    if (object) *object = nullptr;
    if (unk) *unk = nullptr;
    return S_OK;
  }
  HRESULT Enable(int32_t index, uint32_t flags) override {
    if (index < 0 || index >= static_cast<int32_t>(choices_.size())) return E_INVALIDARG;
    Choice& c = choices_[static_cast<size_t>(index)];
    const bool enable = (flags & AMSTREAMSELECTENABLE_ENABLE) != 0;
    if (c.enabled == enable) return S_OK;
    // A picture or sound stream is switched, never switched off: the pin of
    // its kind always carries one of them.
    if (!enable && c.kind != kSubtitleKind) return E_FAIL;
    for (Choice& o : choices_)
      if (o.kind == c.kind) o.enabled = false;
    c.enabled = enable;
    Stream* s = StreamOf(c.index);
    if (!s || !enable) return S_OK;
    // The pin describes the stream it carries now, and its source announces
    // the new format before the stream's first data.
    MediaTypeList types;
    types.Add(c.type);
    s->pin->SetMediaTypes(types);
    // A pin whose path was taken down to be built anew for the new stream's
    // type: what its source still holds of the old stream, and the old
    // format it announced, must not reach that new path. A restart of the
    // source empties it (the pin is not linked, so it sends nothing).
    if (!s->linked->load() && pipeline_) {
      gst_element_set_state(s->appsrc, GST_STATE_READY);
      gst_element_sync_state_with_parent(s->appsrc);
    }
    int64_t pos = 0;
    if (backEnd_) backEnd_->GetPosition(&pos);
    {
      // The source's queue takes the new format behind what it holds. What
      // the reader delivers to a source in use from the moment the selection
      // changed until the new format is queued (the new stream's first
      // packets, its decoder's header packets among them) and what it is
      // delivering of the old stream would reach the wrong decoder: the old
      // one decodes the new stream's packets as its own, and the new one
      // starts without its headers (a Vorbis decoder then drops every
      // packet). So under the reader's lock the format is queued and all the
      // reader delivered before is made stale (the sources drop it); the
      // reader reads on from the current position, the new stream's headers
      // first. A reader that has read to the end, with no new target to
      // take, delivers no packets, and the ends it queued must not be left
      // behind what turned stale (the streams would end at once): the seek
      // below serves it.
      // The generation moves first, so that a packet of the old stream the
      // reader delivers while the format changes is dropped too, never sent
      // behind the new format to the new decoder; and the reader takes the
      // new stream only last: a packet of it (its decoder's headers first)
      // that it delivers before the seek below is taken is stale as well,
      // never sent ahead of the new format to the old decoder.
      std::lock_guard<std::mutex> lock(lock_);
      if (backEnd_ && s->linked->load() && !(readEnded_ && !seekPending_)) {
        seekTarget_ = static_cast<guint64>(std::max<int64_t>(pos, 0)) * 100;
        seekPending_ = true;
        seekDone_ = false;
        seekGen_->fetch_add(1);
      }
      if (GstCaps* caps = CapsFromMediaType(c.type)) {
        gst_app_src_set_caps(GST_APP_SRC(s->appsrc), caps);
        gst_caps_unref(caps);
      }
      for (Stream& o : streams_)
        if (o.kind == s->kind) o.selected->store(o.index == s->index);
    }
    cv_.notify_all();
    // Going on from the current position reads the new stream from there;
    // what the old one had delivered beyond it is flushed.
    if (backEnd_) backEnd_->SetPosition(pos);
    return S_OK;
  }

 protected:
  void OnStateChange(FILTER_STATE, FILTER_STATE to) override {
    if (to != State_Stopped) StartReader();
  }
  void Leaving() override { StopReader(); }

  // The seek request of the stream sources reads and sets the seek fields;
  // the wait for room in a source and the sources' call for data use the
  // reader's lock and condition.
  template <typename Filter>
  friend gboolean orv::GstRequestSourceSeek(Filter* filter, GstElement* appsrc, guint64 offset);
  template <typename Filter>
  friend bool orv::GstAwaitSourceTurn(Filter* filter, GstElement* appsrc, bool end);
  template <typename Filter>
  friend void orv::GstSourceWantsData(GstAppSrc*, guint, gpointer data);
 private:
  static constexpr int kVideoKind = 1, kAudioKind = 2, kSubtitleKind = 3;
  // A stream as the selection lists it; its kind is its selection group.
  struct Choice {
    int index;
    int kind;
    AM_MEDIA_TYPE type;  // owned
    bool enabled;
    QString name;
  };
  // A stream of the file with a pin of its kind. The streams of one kind
  // share that kind's pin and source; the selected one feeds them.
  struct Stream {
    int index;
    GstElement* appsrc;
    GstPin* pin;
    // Whether the pin is connected, as the reader thread sees it (the pins
    // are connected and disconnected on the user-interface thread).
    std::shared_ptr<std::atomic<bool>> linked;
    int kind = kVideoKind;
    // Whether this stream feeds its kind's pin (set on the user-interface thread).
    std::shared_ptr<std::atomic<bool>> selected = std::make_shared<std::atomic<bool>>(false);
    bool video = false;
    SkipCodec codec = SkipCodec::Other;
    // H.264 and H.265: the size of the length prefix of its units (1, 2 or
    // 4), 0 for start-code framing.
    int nalLengthSize = 0;
    // H.265: the temporal sub-layers the stream declares (0 when unknown).
    int temporalLayers = 0;
    uint32_t fourcc = 0;
    uint32_t key = 0;  // the stream's identity in the key windows
    bool afterSeek = false;  // nothing delivered since the last seek (reader thread only)
    // A video stream waits for its first keyframe after a seek: a decoder fed
    // from a later picture shows grey, broken pictures until the next key
    // (reader thread only).
    bool waitKey = false;
    // Header packets its decoder reads ahead of the data (Vorbis, Theora),
    // sent before the first packet and again after every seek.
    std::vector<std::vector<uint8_t>> headers;
    bool headersDue = true;  // reader thread only
    // DVD LPCM: each packet starts with a 3-byte header the caps stand for.
    bool lpcmHeader = false;
    // MPEG-1/2 video of a program stream: its pictures are timed by their
    // place in display order (PictureClock).
    bool countedPictures = false;
    // MPEG-4 Part 2 video with B pictures in an AVI file: stored in decode
    // order with no presentation times (DecodeOrderClock).
    bool decodeOrder = false;
  };

  // The presentation times of MPEG-4 Part 2 pictures in an AVI file, which
  // stores one picture a slot in decode order and no presentation times:
  // a reference picture (I, P or S) is shown after the B pictures stored
  // right behind it, which are shown one slot earlier than stored. So a B
  // picture's time is its slot's time less one slot, and a reference
  // picture's time is the slot of the last B picture of its run (its own
  // slot when none follows). The pictures' own order and the stream's slots
  // give these times: the first picture at the stream's start, the others
  // in display order one slot apart, as the encoder timed them. A reference
  // picture waits for the picture stored after its run; B pictures packed
  // into the chunk of a reference picture (and their empty placeholder
  // chunks) are unpacked first, one picture a chunk.
  struct DecodeOrderClock {
    int streamIndex = -1;
    AVBSFContext* unpack = nullptr;
    bool unpackFailed = false;
    std::deque<AVPacket*> held;  // a reference picture and the B pictures behind it
    int longestRun = 0;          // the most B pictures in a row seen behind a reference
  };

  // The times of MPEG-1/2 pictures in a program stream. A container packet's
  // time belongs to the first picture that begins in it; when several
  // pictures begin in one packet, libavformat's parser now and then hands
  // that time to the picture before, and the times it makes up for the
  // pictures without one then run a picture early or late until the next
  // stamp. Here each picture's display number is counted from the last seek
  // (the pictures read before its group, plus its temporal reference), and
  // the time of display number 0 is the one on which two stamped pictures
  // agree (only times the container packets state count, not the ones
  // libavformat works out); a stream whose pictures state no time at all
  // has display number 0 at the file's start when read from its first
  // byte; a later stamp a few pictures off is taken for such a slip, two
  // that agree on another origin for a jump in the stream's times. Pictures
  // wait until the origin is known (at most kPicturesHeldMax; at the end of
  // the file, or at that bound, the origin most stamps back is taken, and
  // without one they keep libavformat's times). Streams whose pictures
  // are not of one length (repeated fields) or that code fields as pictures
  // keep libavformat's times.
  struct PictureClock {
    bool off = false;
    int streamIndex = -1;
    double frameTicks = 0;   // a picture's length in the stream's time base
    int64_t read = 0;        // pictures read since the reset
    int64_t groupBase = -1;  // display number of the current group's first picture
    std::vector<int> groupRefs;
    bool anchored = false;
    double origin = 0;  // the time of display number 0, in the stream's time base
    std::vector<double> votes;
    double otherOrigin = 0;
    int otherVotes = 0;
    struct Held {
      AVPacket* pkt;
      int64_t number;  // display number, -1 when not known
      int64_t decoded;  // pictures read before it since the reset
    };
    std::deque<Held> held;
  };
  static constexpr size_t kPicturesHeldMax = 150;

  // Whether the MP4/QuickTime header just read gives everything the pins'
  // media types are made of (codec, picture size and rate, sample rate and
  // channels, start time) for every stream. Then the file's start is set
  // from its streams, as probing would have set it. Other containers (and an
  // incomplete header) are probed.
  static bool HeaderDescribesStreams(AVFormatContext* ctx) {
    if (std::strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0 || ctx->nb_streams == 0) return false;
    int64_t start = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* st = ctx->streams[i];
      const AVCodecParameters* par = st->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (par->codec_id == AV_CODEC_ID_NONE || st->start_time == AV_NOPTS_VALUE) return false;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
          (par->width <= 0 || par->height <= 0 || st->avg_frame_rate.num <= 0 || st->avg_frame_rate.den <= 0))
        return false;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
        return false;
      const int64_t s = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
      if (start == AV_NOPTS_VALUE || s < start) start = s;
    }
    if (start == AV_NOPTS_VALUE) return false;
    ctx->start_time = start;
    return true;
  }

  HRESULT Open(const QString& path) {
    if (ctx_) return S_OK;  // the streams of the first connection stay
    orv::FileInfo info(path);
    if (path.isEmpty() || !orv::IsRegularFile(path)) return VFW_E_CANNOT_CONNECT;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    QByteArray url = "file:" + orv::NativePath(info.absoluteFilePath());
    int r = avformat_open_input(&ctx_, url.constData(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
      ctx_ = nullptr;
      return VFW_E_CANNOT_CONNECT;
    }
    if (!FormatSwitchedOn(ctx_->iformat)) {
      avformat_close_input(&ctx_);
      return VFW_E_CANNOT_CONNECT;
    }
    // Probing decodes the first pictures of every stream, the largest part
    // of opening a large file; a header that describes every stream fully
    // makes it unnecessary.
    if (!HeaderDescribesStreams(ctx_) && avformat_find_stream_info(ctx_, nullptr) < 0) {
      avformat_close_input(&ctx_);
      return VFW_E_CANNOT_CONNECT;
    }
    startTime_ = ctx_->start_time == AV_NOPTS_VALUE ? 0 : ctx_->start_time;
    // A program stream stamps only the pictures that begin one of its
    // packets; the others would reach the decoder with their decode time
    // alone, and a picture would show at its predecessor's time. libavformat
    // gives them their presentation time from the packets that follow.
    for (const char* name : {"mpeg", "mpegvideo"})
      if (std::strcmp(ctx_->iformat->name, name) == 0) ctx_->flags |= AVFMT_FLAG_GENPTS;
    for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "mpegts"})
      presentationStamps_ = presentationStamps_ || std::strcmp(ctx_->iformat->name, name) == 0;
    seekTargetUs_ = startTime_;
    if (ctx_->duration > 0 && backEnd_) backEnd_->ReportDuration(ctx_->duration * 10);
    struct KindPin {
      GstElement* appsrc = nullptr;
      GstPin* pin = nullptr;
      std::shared_ptr<std::atomic<bool>> linked;
    } kindPins[2];
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
      AVStream* st = ctx_->streams[i];
      AM_MEDIA_TYPE mt{};
      if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        // Listed for selection; its data is not delivered.
        BuildPlainType(MEDIATYPE_Subtitle, GUID_NULL, &mt);
        choices_.push_back(Choice{static_cast<int>(i), kSubtitleKind, mt, false, StreamTitle(st)});
        st->discard = AVDISCARD_ALL;
        continue;
      }
      if (!MediaTypeFromStream(st, &mt) || !DecoderTakes(mt)) {
        // No pin: the stream is named for the player, which tells the user.
        const AVMediaType kind = st->codecpar->codec_type;
        if ((kind == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
            kind == AVMEDIA_TYPE_AUDIO)
          unplayable_ << StreamLine(static_cast<int>(i));
        FreeMediaType(mt);
        st->discard = AVDISCARD_ALL;
        continue;
      }
      const bool video = mt.majortype == MEDIATYPE_Video;
      KindPin& kp = kindPins[video ? 0 : 1];
      const bool first = kp.pin == nullptr;
      if (first) MakeKindPin(video, mt, &kp.appsrc, &kp.pin, &kp.linked);
      choices_.push_back(Choice{static_cast<int>(i), video ? kVideoKind : kAudioKind, mt, first, StreamTitle(st)});
      Stream entry{static_cast<int>(i), kp.appsrc, kp.pin, kp.linked};
      entry.kind = video ? kVideoKind : kAudioKind;
      entry.selected->store(first);
      entry.video = video;
      entry.codec = SkipCodecOf(st->codecpar->codec_id);
      entry.fourcc = SkipFourccOf(st->codecpar);
      const uint8_t* extra = st->codecpar->extradata;
      if (entry.codec == SkipCodec::H264 && extra && st->codecpar->extradata_size >= 7 && extra[0] == 1)
        entry.nalLengthSize = (extra[4] & 3) + 1;
      // A decoder configuration record: its byte 21 holds the number of
      // temporal sub-layers and the size of the length prefix.
      if (entry.codec == SkipCodec::Hevc && extra && st->codecpar->extradata_size >= 23 && extra[0] == 1) {
        entry.nalLengthSize = (extra[21] & 3) + 1;
        entry.temporalLayers = (extra[21] >> 3) & 7;
      }
      entry.waitKey = video && entry.codec != SkipCodec::Other;  // the file may begin after a keyframe
      entry.headers = InBandHeaders(mt);
      entry.lpcmHeader = IsDvdLpcm(mt);
      entry.countedPictures = video && std::strcmp(ctx_->iformat->name, "mpeg") == 0 &&
                              (st->codecpar->codec_id == AV_CODEC_ID_MPEG1VIDEO ||
                               st->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO);
      entry.decodeOrder = video && std::strcmp(ctx_->iformat->name, "avi") == 0 &&
                          st->codecpar->codec_id == AV_CODEC_ID_MPEG4 && st->codecpar->video_delay > 0;
      // The wrapping total of the stream's and its parameters' addresses,
      // codec id and private data size.
      entry.key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(st)) +
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(st->codecpar)) +
                  static_cast<uint32_t>(st->codecpar->codec_id) + static_cast<uint32_t>(st->codecpar->extradata_size);
      // The packets' own stamps are read from the file beside the demuxer.
      if (entry.countedPictures && !stampFile_.isOpen() && st->time_base.num == 1 && st->time_base.den == 90000) {
        stampFile_.setFileName(info.absoluteFilePath());
        if (!stampFile_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) entry.countedPictures = false;
        videoStatesNoTime_ = VideoStatesNoTime();
      }
      streams_.push_back(entry);
    }
    return S_OK;
  }

  // The output pin of a kind with the source that feeds it, described by the
  // kind's first stream.
  void MakeKindPin(bool video, const AM_MEDIA_TYPE& mt, GstElement** appsrc, GstPin** pinOut,
                   std::shared_ptr<std::atomic<bool>>* linkedOut) {
    GstCaps* caps = CapsFromMediaType(mt);
    const GstClockTime duration = ctx_->duration > 0 ? static_cast<GstClockTime>(ctx_->duration) * 1000 : 0;
    GstPad* srcPad = nullptr;
    GstElement* src = GstAddReaderSource(this, GST_BIN(bin_), caps, duration, &AvSplitter::OnSeekData, &srcPad);
    if (caps) gst_caps_unref(caps);
    const QString name = video ? QStringLiteral("Video") : QStringLiteral("Audio");
    GstPad* ghost = AddGhost(name.toUtf8().constData(), GST_PAD_SRC, srcPad);
    gst_object_unref(srcPad);
    if (pipeline_) gst_element_sync_state_with_parent(src);
    auto* pin = new GstPin(this, PINDIR_OUTPUT, name, ghost);
    MediaTypeList types;
    types.Add(mt);
    pin->SetMediaTypes(types);
    auto linked = std::make_shared<std::atomic<bool>>(false);
    pin->complete = [linked](IPin*) {
      linked->store(true);
      return S_OK;
    };
    // A reader waiting for room in the source of a pin that loses its path
    // (a failed stream taken out) stops waiting.
    pin->broken = [this, linked] {
      linked->store(false);
      std::lock_guard<std::mutex> lock(lock_);
      cv_.notify_all();
    };
    AddPin(pin);
    *appsrc = src;
    *pinOut = pin;
    *linkedOut = linked;
  }

  // How the player names stream `index` of the file: its number, kind and codec.
  QString StreamLine(int index) const {
    const AVStream* st = ctx_->streams[index];
    const AVMediaType kind = st->codecpar->codec_type;
    return QStringLiteral("#%1 %2 (%3)")
        .arg(index)
        .arg(kind == AVMEDIA_TYPE_VIDEO ? QStringLiteral("video") : QStringLiteral("audio"),
             st->codecpar->codec_id == AV_CODEC_ID_NONE ? QStringLiteral("unknown codec")
                                                        : QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id)));
  }

  // The stream's title and language as the selection lists it ("" without either).
  static QString StreamTitle(const AVStream* st) {
    const AVDictionaryEntry* title = av_dict_get(st->metadata, "title", nullptr, 0);
    const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
    QString text = title ? QString::fromUtf8(title->value).trimmed() : QString();
    if (lang && *lang->value && std::strcmp(lang->value, "und") != 0)
      text = (text.isEmpty() ? QString() : text + QLatin1Char(' ')) + QStringLiteral("[%1]").arg(QString::fromUtf8(lang->value));
    return text;
  }

  static gboolean OnSeekData(GstAppSrc* src, guint64 offset, gpointer data) {
    return GstRequestSourceSeek(static_cast<AvSplitter*>(data), GST_ELEMENT(src), offset);
  }

  void StartReader() {
    if (reader_.joinable() || !ctx_) return;
    stop_ = false;
    readEnded_ = false;
    ++gLiveReaders;
    reader_ = std::thread([this] { ReadLoop(); });
  }
  void StopReader() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    // A stopped source refuses at once what the reader still pushes.
    for (Stream& s : streams_) gst_element_set_state(s.appsrc, GST_STATE_NULL);
    reader_.join();
    ResetPictureClock();
    --gLiveReaders;
  }

  Stream* StreamOf(int index) {
    for (Stream& s : streams_)
      if (s.index == index) return &s;
    return nullptr;
  }

  void ReadLoop() {
    AVPacket* pkt = av_packet_alloc();
    bool ended = false;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(lock_);
        if (stop_) break;
        if (ended && !seekPending_) {
          cv_.wait_for(lock, std::chrono::milliseconds(50));
          continue;
        }
        if (seekPending_) {
          int64_t target = static_cast<int64_t>(seekTarget_ / 1000) + startTime_;  // ns -> microseconds
          seekPending_ = false;
          seekDone_ = true;
          readGen_ = seekGen_->load();
          readEnded_ = false;
          readTargetNs_ = static_cast<int64_t>(seekTarget_);
          lock.unlock();
          SeekTo(target);
          ended = false;
          continue;
        }
      }
      int r = av_read_frame(ctx_, pkt);
      if (r == AVERROR(EAGAIN)) continue;
      if (r < 0) {
        ReleaseHeldPictures();
        ReleaseDecodeOrder();
        {
          std::lock_guard<std::mutex> lock(lock_);
          readEnded_ = true;
        }
        // The end belongs to the position read from: once a seek has come,
        // the sources must not be closed for the new one (the loop takes it).
        for (Stream& s : streams_)
          if (s.linked->load() && s.selected->load() && !GstEndSourceStream(this, s.appsrc, s.linked.get()) &&
              s.linked->load())
            break;
        ended = true;
        continue;
      }
      Stream* s = StreamOf(pkt->stream_index);
      if (s && s->countedPictures && s->selected->load() && !clock_.off) TakeCountedPicture(*s, pkt);
      else if (s && s->decodeOrder && s->selected->load()) TakeDecodeOrderPicture(*s, pkt);
      else Deliver(pkt);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }

  // What the reader does with a packet read: delivers it to its stream's
  // source, unless the stream is not played or waits for a keyframe.
  void Deliver(AVPacket* pkt) {
    Stream* s = StreamOf(pkt->stream_index);
    if (s && !s->selected->load()) s = nullptr;
    if (!s || !s->linked->load()) return;
    if (s->waitKey && !KeyReached(*s, pkt)) return;
    if (UnseenNonReference(*s, pkt)) return;
    int32_t cut = 0;
    const SkipFate fate = s->video ? FilterPacket(*s, pkt, &cut) : SkipFate::Deliver;
    if (fate == SkipFate::Deliver) Push(*s, pkt);
    else if (fate == SkipFate::Cut) PushGap(*s, pkt);
  }

  // --- Counted picture times (MPEG-1/2 video in a program stream) ---------------------------

  // The temporal reference of the picture `pkt` holds, and whether a group
  // of pictures begins with it; false when it holds no picture header.
  static bool ReadPictureHeader(const AVPacket* pkt, bool* group, int* reference) {
    const uint8_t* d = pkt->data;
    *group = false;
    for (int i = 0; i + 5 < pkt->size; ++i) {
      if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
      if (d[i + 3] == 0xB8) *group = true;
      if (d[i + 3] == 0x00) {
        *reference = (d[i + 4] << 2) | (d[i + 5] >> 6);
        return true;
      }
    }
    return false;
  }

  void ResetPictureClock() {
    for (PictureClock::Held& h : clock_.held) av_packet_free(&h.pkt);
    const bool off = clock_.off;
    clock_ = PictureClock{};
    clock_.off = off;
    DropDecodeOrder();
  }

  // --- Decode-order picture times (MPEG-4 Part 2 video in AVI) --------------------------------

  // The pictures held back are dropped (a seek, a stop); a packed B picture
  // kept by the unpacking belongs to the old position too.
  void DropDecodeOrder() {
    for (AVPacket*& p : order_.held) av_packet_free(&p);
    order_.held.clear();
    if (order_.unpack) av_bsf_flush(order_.unpack);
  }

  // The coding type of the first VOP in the chunk: 0 I, 1 P, 2 B, 3 S; -1
  // without a VOP (an empty chunk).
  static int VopCodingType(const uint8_t* d, int size) {
    for (int i = 0; d && i + 4 < size; ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) return d[i + 4] >> 6;
    return -1;
  }

  void TakeDecodeOrderPicture(Stream& s, AVPacket* pkt) {
    DecodeOrderClock& c = order_;
    if (c.streamIndex != s.index) {
      DropDecodeOrder();
      av_bsf_free(&c.unpack);
      c = DecodeOrderClock{};
      c.streamIndex = s.index;
    }
    const AVStream* st = ctx_->streams[s.index];
    if (!c.unpack && !c.unpackFailed) {
      const AVBitStreamFilter* f = av_bsf_get_by_name("mpeg4_unpack_bframes");
      if (!f || av_bsf_alloc(f, &c.unpack) < 0 || avcodec_parameters_copy(c.unpack->par_in, st->codecpar) < 0 ||
          (c.unpack->time_base_in = st->time_base, av_bsf_init(c.unpack) < 0)) {
        av_bsf_free(&c.unpack);
        c.unpackFailed = true;
      }
    }
    if (!c.unpack) {
      TimeDecodeOrderPicture(pkt);
      return;
    }
    if (av_bsf_send_packet(c.unpack, pkt) < 0) return;
    AVPacket* out = av_packet_alloc();
    while (out && av_bsf_receive_packet(c.unpack, out) == 0) TimeDecodeOrderPicture(out);
    av_packet_free(&out);
  }

  // Times one picture in decode order (a slot of its own), or holds it
  // until the time of the reference picture it belongs with is known.
  void TimeDecodeOrderPicture(AVPacket* pkt) {
    DecodeOrderClock& c = order_;
    const int64_t slot = pkt->duration > 0 ? pkt->duration : 1;
    // Decode times one slot earlier: no picture is shown before it is decoded.
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= slot;
    const bool b = VopCodingType(pkt->data, pkt->size) == 2;
    if (b) {
      pkt->pts = pkt->dts;
      if (c.held.empty()) {  // its reference picture went before a seek
        Deliver(pkt);
        return;
      }
    } else {
      ReleaseDecodeOrder();
      pkt->pts = pkt->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pkt->dts + slot;
    }
    AVPacket* kept = av_packet_alloc();
    if (!kept) return;
    av_packet_move_ref(kept, pkt);
    c.held.push_back(kept);
  }

  // Sends the held reference picture, timed at the slot of the last B
  // picture behind it, and those B pictures.
  void ReleaseDecodeOrder() {
    DecodeOrderClock& c = order_;
    if (c.held.empty()) return;
    AVPacket* reference = c.held.front();
    const AVPacket* last = c.held.back();
    if (c.held.size() > 1 && last->dts != AV_NOPTS_VALUE) {
      const int64_t slot = last->duration > 0 ? last->duration : 1;
      reference->pts = last->dts + slot;
    }
    c.longestRun = std::max(c.longestRun, static_cast<int>(c.held.size()) - 1);
    std::deque<AVPacket*> held;
    held.swap(c.held);
    for (AVPacket*& p : held) {
      Deliver(p);
      av_packet_free(&p);
    }
  }

  // The demuxer's seek target for a presentation time: a keyframe shown at
  // or before it lies at most a run of B pictures earlier in decode order.
  int64_t DecodeOrderSeekUs(int64_t targetUs) const {
    for (const Stream& s : streams_) {
      if (!s.video || !s.selected->load() || !s.decodeOrder) continue;
      const AVStream* st = ctx_->streams[s.index];
      const int run = order_.longestRun > 0 ? order_.longestRun : 3;
      return targetUs - av_rescale_q(run, st->time_base, AV_TIME_BASE_Q);
    }
    return targetUs;
  }

  // Gives up counting for the stream: the pictures keep libavformat's times.
  void StopCountingPictures() {
    clock_.off = true;
    ReleaseHeldPictures();
  }

  void SetCountedTimes(AVPacket* pkt, int64_t number, int64_t decoded) {
    if (!clock_.anchored || number < 0) return;
    pkt->pts = std::llround(clock_.origin + static_cast<double>(number) * clock_.frameTicks);
    // In decode order one picture length apart, a picture before the
    // presentation of each I or P picture.
    pkt->dts = std::llround(clock_.origin + static_cast<double>(decoded - 1) * clock_.frameTicks);
  }

  // The origin most stamped pictures agree on (a lone stamp stands for
  // itself); false when two origins are equally backed.
  bool MostBackedOrigin(double* origin) const {
    const PictureClock& c = clock_;
    int best = 0;
    bool tie = false;
    for (double v : c.votes) {
      int agree = 0;
      for (double w : c.votes)
        if (std::fabs(v - w) < c.frameTicks / 2) ++agree;
      if (agree > best) {
        best = agree;
        *origin = v;
        tie = false;
      } else if (agree == best && std::fabs(v - *origin) >= c.frameTicks / 2) {
        tie = true;
      }
    }
    return best > 0 && !tie;
  }

  // Sends the pictures held back on: counted when the origin is known (or
  // backed by most stamps now that no more come), else with libavformat's
  // times.
  void ReleaseHeldPictures() {
    double origin = 0;
    if (!clock_.anchored && MostBackedOrigin(&origin)) {
      clock_.origin = origin;
      clock_.anchored = true;
    }
    std::deque<PictureClock::Held> held;
    held.swap(clock_.held);
    for (PictureClock::Held& h : held) {
      if (!clock_.off) SetCountedTimes(h.pkt, h.number, h.decoded);
      Deliver(h.pkt);
      av_packet_free(&h.pkt);
    }
  }

  // A stamped picture's say on the time of display number 0.
  void VoteOrigin(double origin) {
    PictureClock& c = clock_;
    if (!c.anchored) {
      c.votes.push_back(origin);
      int agree = 0;
      for (double v : c.votes)
        if (std::fabs(v - origin) < c.frameTicks / 2) ++agree;
      if (agree >= 2) {
        c.origin = origin;
        c.anchored = true;
      }
      return;
    }
    // A time handed to a neighbour in decode order lands a few pictures off
    // in display order (past the B pictures between them).
    if (std::fabs(origin - c.origin) <= c.frameTicks * 4.5) {
      c.otherVotes = 0;
      return;
    }
    if (c.otherVotes > 0 && std::fabs(origin - c.otherOrigin) < c.frameTicks / 2) {
      if (++c.otherVotes >= 2) {
        c.origin = origin;
        c.otherVotes = 0;
      }
      return;
    }
    c.otherOrigin = origin;
    c.otherVotes = 1;
  }

  // The presentation time a program stream's video packet states, in 90 kHz
  // ticks, from its first `n` bytes; -1 when it states none.
  static int64_t VideoPacketStamp(const uint8_t* d, int64_t n) {
    if (n < 9 || d[0] != 0 || d[1] != 0 || d[2] != 1 || d[3] < 0xE0 || d[3] > 0xEF) return -1;
    auto stamp = [d](int64_t at) {
      return (static_cast<int64_t>(d[at] & 0x0E) << 29) | (static_cast<int64_t>(d[at + 1]) << 22) |
             (static_cast<int64_t>(d[at + 2] & 0xFE) << 14) | (static_cast<int64_t>(d[at + 3]) << 7) | (d[at + 4] >> 1);
    };
    if ((d[6] & 0xC0) == 0x80) return (d[7] & 0x80) && n >= 14 ? stamp(9) : -1;
    // The older packet header: stuffing, a buffer size, then the times.
    int64_t i = 6;
    while (i < n && i < 23 && d[i] == 0xFF) ++i;
    if (i + 1 < n && (d[i] & 0xC0) == 0x40) i += 2;
    return i + 5 <= n && (d[i] & 0xE0) == 0x20 ? stamp(i) : -1;
  }

  // The presentation time stated by the container packet that starts at
  // byte `pos` of the file; -1 when it states none.
  int64_t ContainerPacketStamp(int64_t pos) {
    if (pos < 0 || !stampFile_.isOpen() || !stampFile_.seek(pos)) return -1;
    const QByteArray head = stampFile_.read(32);
    return VideoPacketStamp(reinterpret_cast<const uint8_t*>(head.constData()), head.size());
  }

  // Whether the video packets among the file's first megabyte state no
  // time at all (only the pack clock, or the sound, is timed).
  bool VideoStatesNoTime() {
    if (!stampFile_.isOpen() || !stampFile_.seek(0)) return false;
    const QByteArray head = stampFile_.read(1 << 20);
    const auto* d = reinterpret_cast<const uint8_t*>(head.constData());
    const int64_t n = head.size();
    int video = 0;
    for (int64_t i = 0; i + 6 <= n;) {
      if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1 || d[i + 3] < 0xBA) {
        ++i;
        continue;
      }
      if (d[i + 3] == 0xBA) {  // a pack header, of either kind
        i += (d[i + 4] & 0xC0) == 0x40 ? 14 + (i + 13 < n ? d[i + 13] & 7 : 0) : 12;
        continue;
      }
      if (d[i + 3] >= 0xE0 && d[i + 3] <= 0xEF) {
        if (VideoPacketStamp(d + i, n - i) >= 0) return false;
        ++video;
      }
      i += 6 + ((static_cast<int64_t>(d[i + 4]) << 8) | d[i + 5]);
    }
    return video > 0;
  }

  // Whether the picture's presentation time is the one its container packet
  // states (libavformat hands a packet's time to the picture that starts
  // in it, and names that packet's position), not one worked out for it.
  bool StampedInContainer(const AVPacket* pkt) {
    if (pkt->pts == AV_NOPTS_VALUE || pkt->pos < 0) return false;
    const int64_t stamp = ContainerPacketStamp(pkt->pos);
    constexpr int64_t kWrap = int64_t(1) << 33;
    return stamp >= 0 && ((pkt->pts - stamp) % kWrap + kWrap) % kWrap == 0;
  }

  void TakeCountedPicture(Stream& s, AVPacket* pkt) {
    PictureClock& c = clock_;
    AVStream* st = ctx_->streams[s.index];
    if (c.streamIndex != s.index) {
      ResetPictureClock();
      c.streamIndex = s.index;
    }
    if (c.frameTicks <= 0) {
      const AVRational rate = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0 || st->time_base.num <= 0) {
        StopCountingPictures();
        Deliver(pkt);
        return;
      }
      c.frameTicks = static_cast<double>(rate.den) * st->time_base.den / (static_cast<double>(rate.num) * st->time_base.num);
      // A stream that states no time at all: read from its first byte, its
      // display number 0 is the file's start.
      if (videoStatesNoTime_ && fromStart_) {
        c.origin = static_cast<double>(av_rescale_q(startTime_, AV_TIME_BASE_Q, st->time_base));
        c.anchored = true;
      }
    }
    bool group = false;
    int reference = 0;
    int64_t number = -1;
    const int64_t decoded = c.read;
    if (ReadPictureHeader(pkt, &group, &reference)) {
      // Repeated fields make pictures of unequal length, and pictures coded
      // as fields share their temporal reference: neither is counted.
      if (pkt->duration > 0 && std::fabs(static_cast<double>(pkt->duration) - c.frameTicks) > c.frameTicks / 8) {
        StopCountingPictures();
        Deliver(pkt);
        return;
      }
      if (group) {
        c.groupBase = c.read;
        c.groupRefs.clear();
      }
      if (c.groupBase >= 0) {
        if (std::find(c.groupRefs.begin(), c.groupRefs.end(), reference) != c.groupRefs.end()) {
          StopCountingPictures();
          Deliver(pkt);
          return;
        }
        c.groupRefs.push_back(reference);
        number = c.groupBase + reference;
      }
      ++c.read;
      // Only a time the container states votes: libavformat works out the
      // others from its guesses of the decode times, which can run a
      // picture or two off (after a seek, and where most pictures carry no
      // time of their own).
      if (number >= 0 && StampedInContainer(pkt))
        VoteOrigin(static_cast<double>(pkt->pts) - static_cast<double>(number) * c.frameTicks);
    }
    if (c.anchored && c.held.empty()) {
      SetCountedTimes(pkt, number, decoded);
      Deliver(pkt);
      return;
    }
    AVPacket* kept = av_packet_alloc();
    av_packet_move_ref(kept, pkt);
    c.held.push_back(PictureClock::Held{kept, number, decoded});
    if (c.anchored || c.held.size() >= kPicturesHeldMax) ReleaseHeldPictures();
  }

  void Push(Stream& s, AVPacket* pkt) {
    if (!GstAwaitSourceRoom(this, s.appsrc, s.linked.get())) return;
    AVStream* st = ctx_->streams[s.index];
    if (s.headersDue) {
      s.headersDue = false;
      for (const std::vector<uint8_t>& h : s.headers) {
        GstBuffer* hb = gst_buffer_new_memdup(h.data(), h.size());
        GST_BUFFER_FLAG_SET(hb, GST_BUFFER_FLAG_HEADER);
        GstPushMarked(s.appsrc, hb, readGen_, s.afterSeek, [this, &s] {
          std::lock_guard<std::mutex> lock(lock_);
          return stop_ || seekPending_ || !s.linked->load();
        });
        s.afterSeek = false;
        gst_buffer_unref(hb);
      }
    }
    const uint8_t* data = pkt->data;
    int size = pkt->size;
    if (s.lpcmHeader) {
      if (size <= 3) return;
      data += 3;
      size -= 3;
    }
    GstBuffer* buf = gst_buffer_new_memdup(data, static_cast<gsize>(size));
    const AVRational ns{1, 1000000000};
    int64_t offset = av_rescale_q(startTime_, AV_TIME_BASE_Q, st->time_base);
    auto toNs = [&](int64_t t) -> GstClockTime {
      if (t == AV_NOPTS_VALUE || t < offset) return GST_CLOCK_TIME_NONE;
      return static_cast<GstClockTime>(av_rescale_q(t - offset, st->time_base, ns));
    };
    GST_BUFFER_PTS(buf) = toNs(pkt->pts);
    GST_BUFFER_DTS(buf) = toNs(pkt->dts);
    if (pkt->duration > 0) GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(av_rescale_q(pkt->duration, st->time_base, ns));
    if (!(pkt->flags & AV_PKT_FLAG_KEY)) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (s.video && delivered_.size() < kDeliveredLogMax)
        delivered_.push_back(
            GstDelivery{s.index, PacketTimeUs(st, pkt), (pkt->flags & AV_PKT_FLAG_KEY) != 0, false, readGen_});
    }
    GstPushMarked(s.appsrc, buf, readGen_, s.afterSeek, [this, &s] {
      std::lock_guard<std::mutex> lock(lock_);
      return stop_ || seekPending_ || !s.linked->load();
    });
    s.afterSeek = false;
    gst_buffer_unref(buf);
  }

  // --- Key-only delivery and the keyframe search -----------------------------------------

  static SkipCodec SkipCodecOf(AVCodecID id) {
    switch (id) {
      case AV_CODEC_ID_H264: return SkipCodec::H264;
      case AV_CODEC_ID_HEVC: return SkipCodec::Hevc;
      case AV_CODEC_ID_VC1: return SkipCodec::Vc1;
      case AV_CODEC_ID_WMV3: return SkipCodec::Wmv3;
      case AV_CODEC_ID_MPEG1VIDEO: return SkipCodec::Mpeg1;
      case AV_CODEC_ID_MPEG2VIDEO: return SkipCodec::Mpeg2;
      case AV_CODEC_ID_MPEG4: return SkipCodec::Mpeg4;
      default: return SkipCodec::Other;
    }
  }
  // The FourCC the bitstream parser knows the codec by; the codec tag otherwise.
  static uint32_t SkipFourccOf(const AVCodecParameters* par) {
    auto cc = [](const char* t) { return MKTAG(t[0], t[1], t[2], t[3]); };
    switch (par->codec_id) {
      case AV_CODEC_ID_MPEG4: return cc("XVID");
      case AV_CODEC_ID_MSMPEG4V1: return cc("MP41");
      case AV_CODEC_ID_MSMPEG4V2: return cc("MP42");
      case AV_CODEC_ID_MSMPEG4V3: return cc("MP43");
      case AV_CODEC_ID_WMV1: return cc("WMV1");
      case AV_CODEC_ID_WMV2: return cc("WMV2");
      case AV_CODEC_ID_H264: return cc("H264");
      case AV_CODEC_ID_VP3: return cc("VP30");
      case AV_CODEC_ID_THEORA: return cc("theo");
      case AV_CODEC_ID_VC1: return cc("WVC1");
      case AV_CODEC_ID_WMV3: return cc("WMV3");
      case AV_CODEC_ID_VP5: return cc("VP50");
      case AV_CODEC_ID_VP6: return par->codec_tag == cc("VP60") ? cc("VP60") : cc("VP61");
      case AV_CODEC_ID_VP6F: return cc("VP6F");
      case AV_CODEC_ID_HEVC: return cc("H265");
      default: return par->codec_tag;
    }
  }
  static int64_t PacketTimeUs(const AVStream* st, const AVPacket* pkt) {
    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(t, st->time_base, AVRational{1, 1000000});
  }

  // The sanity test of the opened file before the read loop filters its
  // packets: a file whose header values lie outside these limits (an
  // unknown duration among them) is left alone.
  bool ContextUsable() const {
    const AVFormatContext* c = ctx_;
    if (!c->iformat || c->nb_streams < 1 || c->nb_streams > 100 || !c->streams) return false;
    if (c->start_time != AV_NOPTS_VALUE && c->start_time < -86400000000LL) return false;
    if (c->duration < -9 || c->duration > 864000000000LL) return false;  // none (the lowest value) fails
    if (c->bit_rate < -9) return false;
    if (c->packet_size > 104857600u) return false;
    const char* name = c->iformat->name;
    if (!name || std::strlen(name) < 2 || name[0] < '0' || name[0] > 'z' || name[1] < '0' || name[1] > 'z') return false;
    const AVStream* st = c->streams[0];
    if (!st || !st->codecpar) return false;
    if (st->time_base.num < 0 || st->time_base.den < 0) return false;
    if (st->start_time != AV_NOPTS_VALUE && av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000000}) < -86400000000LL)
      return false;
    if (st->duration != AV_NOPTS_VALUE) {
      const int64_t d = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
      if (d < -9 || d > 864000000000LL) return false;
    }
    if (st->codecpar->codec_type < -1 || st->codecpar->codec_type > 5) return false;
    if (st->codecpar->extradata_size != 0 && !st->codecpar->extradata) return false;
    return st->codecpar->extradata_size <= 65535;
  }
  // Runs the file check once per open, on the first filtered packet or seek.
  bool ContextOk() {
    SplitterSkipSwitches& sw = SplitterSkip();
    if (sw.ContextCheckPending.exchange(0)) sw.ContextOk.store(ContextUsable() ? 1 : 0);
    return sw.ContextOk.load() != 0;
  }

  SkipFate FilterPacket(Stream& s, AVPacket* pkt, int32_t* cut) {
    if (!SplitterSkip().ReadHookActive.load() || !ContextOk()) return SkipFate::Deliver;
    const AVStream* st = ctx_->streams[s.index];
    SkipPacket p;
    p.codec = s.codec;
    p.fourcc = s.fourcc;
    p.data = pkt->data;
    p.size = pkt->size;
    const int64_t t = PacketTimeUs(st, pkt);
    p.hasTime = t != AV_NOPTS_VALUE;
    p.timeUs = p.hasTime ? t : 0;
    p.hasPts = pkt->pts != AV_NOPTS_VALUE;
    p.durationUs = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, AVRational{1, 1000000}) : 0;
    p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    const SkipFate fate = KeyOnlyFilter::Instance().Filter(s.key, st->codecpar->extradata,
                                                           st->codecpar->extradata_size, p, cut);
    if (p.key) pkt->flags |= AV_PKT_FLAG_KEY;
    else pkt->flags &= ~AV_PKT_FLAG_KEY;
    if (fate != SkipFate::Deliver) {
      std::lock_guard<std::mutex> lock(lock_);
      if (delivered_.size() < kDeliveredLogMax)
        delivered_.push_back(GstDelivery{s.index, p.hasTime ? p.timeUs : AV_NOPTS_VALUE, p.key, true, readGen_});
    }
    return fate;
  }

  // A packet cut short in the original becomes a gap: downstream learns that
  // time moved on without a stub buffer reaching the decoder.
  void PushGap(Stream& s, AVPacket* pkt) {
    AVStream* st = ctx_->streams[s.index];
    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const int64_t offset = av_rescale_q(startTime_, AV_TIME_BASE_Q, st->time_base);
    if (t == AV_NOPTS_VALUE || t < offset) return;
    const AVRational ns{1, 1000000000};
    const GstClockTime at = static_cast<GstClockTime>(av_rescale_q(t - offset, st->time_base, ns));
    const GstClockTime d =
        pkt->duration > 0 ? static_cast<GstClockTime>(av_rescale_q(pkt->duration, st->time_base, ns)) : GST_CLOCK_TIME_NONE;
    gst_element_send_event(s.appsrc, gst_event_new_gap(at, d));
  }

  // The libavformat side of the keyframe search.
  class SearchIo : public KeySearchIo {
   public:
    SearchIo(AVFormatContext* ctx, int videoIndex) : ctx_(ctx), video_(videoIndex), pkt_(av_packet_alloc()) {}
    ~SearchIo() override { av_packet_free(&pkt_); }
    bool SeekUs(int64_t us) override { return av_seek_frame(ctx_, -1, us, AVSEEK_FLAG_BACKWARD) >= 0; }
    bool Read(SkipPacket* p, int* index) override {
      av_packet_unref(pkt_);
      if (av_read_frame(ctx_, pkt_) < 0) return false;
      *index = pkt_->stream_index;
      if (pkt_->stream_index < 0 || static_cast<unsigned>(pkt_->stream_index) >= ctx_->nb_streams) return true;
      const AVStream* st = ctx_->streams[pkt_->stream_index];
      p->codec = SkipCodecOf(st->codecpar->codec_id);
      p->fourcc = SkipFourccOf(st->codecpar);
      p->data = pkt_->data;
      p->size = pkt_->size;
      const int64_t t = PacketTimeUs(st, pkt_);
      p->hasTime = t != AV_NOPTS_VALUE;
      p->timeUs = p->hasTime ? t : 0;
      p->hasPts = pkt_->pts != AV_NOPTS_VALUE;
      p->durationUs = pkt_->duration > 0 ? av_rescale_q(pkt_->duration, st->time_base, AVRational{1, 1000000}) : 0;
      p->key = (pkt_->flags & AV_PKT_FLAG_KEY) != 0;
      return true;
    }

   private:
    AVFormatContext* ctx_;
    int video_;
    AVPacket* pkt_;
  };

  // Whether `pkt` is an H.264 or H.265 picture that no other picture refers
  // to and that ends at or before the target of the latest seek: it would be
  // decoded only to be thrown away, so the reader does not deliver it and
  // the decoder reaches the target sooner. A picture that covers the target
  // (a target a few nanoseconds after a picture's start, as rounded frame
  // times give) is kept. Only for length-prefixed pictures (a packet holds
  // the whole picture, both fields of a field-coded one) in containers whose
  // time stamps are presentation times, and not while the key-only delivery
  // works on the packets (it keeps its own count of them).
  bool UnseenNonReference(const Stream& s, const AVPacket* pkt) const {
    if (!s.video || (s.codec != SkipCodec::H264 && s.codec != SkipCodec::Hevc) || s.nalLengthSize <= 0 ||
        !presentationStamps_ ||
        (pkt->flags & AV_PKT_FLAG_KEY) || pkt->pts == AV_NOPTS_VALUE || SplitterSkip().ReadHookActive.load())
      return false;
    const AVStream* st = ctx_->streams[s.index];
    int64_t duration = pkt->duration;
    if (duration <= 0 && st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
      duration = av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base);
    if (duration <= 0) return false;
    const int64_t offset = av_rescale_q(startTime_, AV_TIME_BASE_Q, st->time_base);
    if (pkt->pts < offset ||
        av_rescale_q(pkt->pts + duration - offset, st->time_base, AVRational{1, 1000000000}) > readTargetNs_)
      return false;
    return s.codec == SkipCodec::H264 ? H264NonReference(pkt->data, pkt->size, s.nalLengthSize)
                                      : H265NonReference(pkt->data, pkt->size, s.nalLengthSize, s.temporalLayers);
  }
  // Whether the H.265 picture in `data` (units prefixed with `lengthSize`
  // bytes) has slices and all of them belong to pictures no other picture
  // refers to: sub-layer non-reference pictures of the highest of the
  // stream's `temporalLayers` sub-layers (a lower sub-layer's such picture
  // is still a reference for the layers above it). Anything that does not
  // read as such counts as a reference, a stream of unknown layers too.
  static bool H265NonReference(const uint8_t* data, int32_t size, int lengthSize, int temporalLayers) {
    if (!data || size <= 0 || lengthSize <= 0 || temporalLayers <= 0) return false;
    bool slices = false;
    int64_t pos = 0;
    int32_t at = 0, readable = 0;
    while (nalwalk::NextPrefixedUnit(data, size, size, lengthSize, 2, &pos, &at, &readable)) {
      if (readable < 2) return false;
      const int type = (data[at] >> 1) & 0x3F;
      const int temporalId = (data[at + 1] & 7) - 1;
      if (type < 32) {
        // Slices: types 0, 2, ..., 14 are the non-reference kinds; the
        // random access points (16-23) and the rest refer onwards.
        if (type > 14 || type % 2 != 0 || temporalId != temporalLayers - 1) return false;
        slices = true;
      } else if (type < 35 || type > 40) {
        return false;  // parameter sets later pictures use, and unknown kinds
      }
    }
    return slices && pos == size;  // a frame that does not walk to its end is not judged
  }
  // Whether the picture in `data` has slices and all of them have a
  // nal_ref_idc of 0 (prefixed units of `lengthSize` bytes, or start codes
  // for 0). Anything that does not read as such counts as a reference.
  static bool H264NonReference(const uint8_t* data, int32_t size, int lengthSize) {
    bool slices = false;
    auto unit = [&](uint8_t header) {
      const int type = header & 0x1F;
      if (type == 5 || ((type == 1 || type == 2) && (header & 0x60) != 0)) return false;  // IDR or a reference slice
      if (type == 3 || type == 4 || type == 14 || type == 20 || type == 21) return false;  // partitions, other layers
      if (type == 7 || type == 8 || type == 13 || type == 15) return false;  // parameter sets later pictures use
      if (type == 1 || type == 2) slices = true;
      return true;
    };
    if (!data || size <= 0) return false;
    if (lengthSize > 0) {
      int64_t pos = 0;
      int32_t at = 0, readable = 0;
      while (nalwalk::NextPrefixedUnit(data, size, size, lengthSize, 1, &pos, &at, &readable))
        if (!unit(data[at])) return false;
      if (pos != size) return false;  // a frame that does not walk to its end is not judged
    } else {
      for (int32_t at = nalwalk::NextAnnexBUnit(data, size, 0, 1); at >= 0; at = nalwalk::NextAnnexBUnit(data, size, at, 1))
        if (!unit(data[at])) return false;
    }
    return slices;
  }

  // Whether the video packet ends the wait for a keyframe after a seek. A
  // stream whose packets carry no key flags is not held for ever: past 10 s
  // beyond the seek target the wait gives up.
  bool KeyReached(Stream& s, const AVPacket* pkt) {
    const int64_t t = PacketTimeUs(ctx_->streams[s.index], pkt);
    if ((pkt->flags & AV_PKT_FLAG_KEY) || (t != AV_NOPTS_VALUE && t > seekTargetUs_ + 10000000)) s.waitKey = false;
    return !s.waitKey;
  }
  // Program and transport streams have no index: their seek lands on a
  // time stamp, not on a keyframe.
  bool IndexlessContainer() const {
    const char* name = ctx_->iformat ? ctx_->iformat->name : nullptr;
    return name && (std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "mpeg") == 0 ||
                    std::strcmp(name, "mpegvideo") == 0);
  }

  // Moves the demuxer of an indexless stream onto the keyframe of the first
  // video stream at or before targetUs: seeks 1, 2, 4, 8 s and so on before
  // it, each time reading only the stretch the searches before did not cover,
  // until a keyframe was found or the file's start was searched; the latest
  // found is taken by its byte position. Keys may lie far apart (an encoder's
  // default group of pictures runs 10 s and more): a search that stops short
  // of the key leaves the decoder nothing to start from until the next key
  // after the target, and the picture of the target is never shown. The
  // search reads about as far back as the key lies, which the decoder has to
  // decode from anyway. It stops after about a minute back (longer groups
  // of pictures are rare), so a file whose packets carry no key flags does
  // not make every seek read back to its start. False when none was found
  // (the caller seeks to the time).
  static constexpr int64_t kKeySearchReachUs = 64000000;
  bool SeekToKeyBefore(int64_t targetUs) {
    const Stream* video = nullptr;
    for (const Stream& s : streams_)
      if (s.video && s.selected->load() && s.codec != SkipCodec::Other && !video) video = &s;
    if (!video) return false;
    const AVStream* st = ctx_->streams[video->index];
    AVPacket* pkt = av_packet_alloc();
    int64_t keyPos = -1;
    int64_t searchedFromUs = targetUs;  // the stretch from here to the target had no key
    for (int64_t back = 1000000; keyPos < 0 && back <= kKeySearchReachUs; back *= 2) {
      // A stretch that reaches the file's start is read from its first byte:
      // a seek to the start time lands on the last packet whose decode time
      // is not after it, behind a first keyframe decoded before it is shown.
      const bool fromStart = targetUs - back <= startTime_;
      const int sought = fromStart ? av_seek_frame(ctx_, -1, 0, AVSEEK_FLAG_BYTE)
                                   : av_seek_frame(ctx_, -1, targetUs - back, AVSEEK_FLAG_BACKWARD);
      if (sought < 0) break;
      // The stretch ends where the one before began: that seek landed on the
      // last packet whose decode time was not after its start, so this one
      // reads until a decode time is. A key shown at or before the target
      // counts wherever it lies: one decoded before a stretch's start and
      // shown after it (behind B pictures) is read only by the next stretch.
      bool past = false;
      while (!past && av_read_frame(ctx_, pkt) >= 0) {
        if (pkt->stream_index == video->index) {
          const int64_t t = PacketTimeUs(st, pkt);
          const int64_t decoded =
              pkt->dts != AV_NOPTS_VALUE ? av_rescale_q(pkt->dts, st->time_base, AVRational{1, 1000000}) : t;
          if ((pkt->flags & AV_PKT_FLAG_KEY) && pkt->pos >= 0 && (t == AV_NOPTS_VALUE || t <= targetUs))
            keyPos = pkt->pos;  // the latest key so far
          if (decoded != AV_NOPTS_VALUE && decoded > searchedFromUs) past = true;
        }
        av_packet_unref(pkt);
      }
      searchedFromUs = targetUs - back;
      if (fromStart) break;  // the file's start was searched
    }
    av_packet_free(&pkt);
    return keyPos >= 0 && av_seek_frame(ctx_, -1, keyPos, AVSEEK_FLAG_BYTE) >= 0;
  }

  // The demuxer's seek to the keyframe at or before targetUs. The target
  // goes to the demuxer in the ticks of its main stream rounded down, not
  // to the nearest tick: a target in the second half of a picture must not
  // land on the next picture when that one is a keyframe, which would leave
  // the picture holding the target undecoded. Up to a millisecond is added
  // first: a picture starting that close after the target is the one shown.
  int SeekBackTo(int64_t targetUs) {
    const int main = av_find_default_stream_index(ctx_);
    if (main < 0) return av_seek_frame(ctx_, -1, targetUs, AVSEEK_FLAG_BACKWARD);
    const AVRational tb = ctx_->streams[main]->time_base;
    const int64_t near = targetUs > INT64_MAX - 999 ? targetUs : targetUs + 999;
    const int64_t ts = av_rescale_rnd(near, tb.den, static_cast<int64_t>(AV_TIME_BASE) * tb.num, AV_ROUND_DOWN);
    return av_seek_frame(ctx_, main, ts, AVSEEK_FLAG_BACKWARD);
  }

  // The splitter's seek. In program and transport streams (at normal rates,
  // and always for MPEG-2 video) the demuxer is then moved onto the keyframe
  // at or before the target by our own search. A seek to the start of such a
  // stream reads it from its first byte, where its first keyframe is; and
  // after every seek the video decoders start at a keyframe.
  void SeekTo(int64_t targetUs) {
    seekTargetUs_ = targetUs;
    ResetPictureClock();
    for (Stream& s : streams_) {
      s.afterSeek = true;
      s.headersDue = true;
      s.waitKey = s.video && s.codec != SkipCodec::Other;
    }
    const SplitterSkipSwitches& sw = SplitterSkip();
    Stream* video = nullptr;
    for (Stream& s : streams_)
      if (s.video && s.selected->load() && !video) video = &s;
    // The hooks' own search starts from the plain seek to the target.
    const bool hooked = video && sw.SeekHookActive.load() && ContextOk();
    const bool hookSearch =
        hooked && sw.PsTsMode.load() && (sw.HookRatePercent.load() <= 100 || video->codec == SkipCodec::Mpeg2);
    const bool indexless = !hookSearch && IndexlessContainer();
    const bool fromFirstByte = targetUs <= startTime_ && indexless && av_seek_frame(ctx_, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    fromStart_ = fromFirstByte;
    if (!fromFirstByte && !(indexless && SeekToKeyBefore(targetUs)) && SeekBackTo(DecodeOrderSeekUs(targetUs)) < 0 &&
        targetUs <= startTime_) {
      // A file without an index (an FLV file without its key list) cannot
      // seek by time, and probing left the demuxer at its end: its start is
      // its first byte, from which the demuxer finds its first packet.
      av_seek_frame(ctx_, -1, 0, AVSEEK_FLAG_BYTE);
    }
    if (!hooked) return;
    if (hookSearch) {
      AVStream* st = ctx_->streams[video->index];
      KeySearchStream ks;
      ks.index = video->index;
      ks.codec = video->codec;
      ks.fourcc = video->fourcc;
      ks.extradata = st->codecpar->extradata;
      ks.extradataSize = st->codecpar->extradata_size;
      ks.hasStart = st->start_time != AV_NOPTS_VALUE;
      ks.startUs = ks.hasStart ? av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000000}) : 0;
      SearchIo io(ctx_, video->index);
      const int64_t ts = KeySearchTarget(io, ks, targetUs, true);
      if (ks.hasStart) st->start_time = av_rescale_q(ks.startUs, AVRational{1, 1000000}, st->time_base);
      // That search looks no further than 5 s back and then leaves the
      // target as it was: with keys further apart (an encoder's default
      // group of pictures runs 10 s) the demuxer would land on pictures
      // after the key, the decoder would get nothing until the next key
      // after the target, and the picture would stand still while the sound
      // plays on. Our own search then finds the key before the target in a
      // stream without an index (a file with an index seeks to its keys by
      // time, and its byte positions are no seek targets).
      if (ts != targetUs || !(IndexlessContainer() && SeekToKeyBefore(targetUs)))
        av_seek_frame(ctx_, -1, ts, AVSEEK_FLAG_BACKWARD);
    }
    KeyOnlyFilter::Instance().ResetKeyCheck(video->key);
  }

 public:
  std::vector<GstDelivery> Delivered() {
    std::lock_guard<std::mutex> lock(lock_);
    return delivered_;
  }
  void ClearDelivered() {
    std::lock_guard<std::mutex> lock(lock_);
    delivered_.clear();
  }

 private:
  static constexpr size_t kDeliveredLogMax = 20000;
  std::vector<GstDelivery> delivered_;
  PictureClock clock_;  // reader thread only
  DecodeOrderClock order_;  // reader thread only

  AVFormatContext* ctx_ = nullptr;
  bool videoStatesNoTime_ = false;  // a program stream whose pictures state no time
  bool fromStart_ = true;  // the demuxer reads on from the file's first byte (reader thread only)
  QFile stampFile_;  // the file again, for the stamps of counted pictures' packets (reader thread only)
  int64_t startTime_ = 0;
  std::vector<Stream> streams_;
  std::vector<Choice> choices_;
  QStringList unplayable_;
  std::thread reader_;
  int64_t readTargetNs_ = 0;  // the latest seek's target from the file's start (reader thread only)
  bool presentationStamps_ = false;  // the container's time stamps are presentation times
  // The reader has read to the end under the latest target and delivers no
  // more packets (under lock_); the sources' ends follow or were delivered.
  bool readEnded_ = false;
  int64_t seekTargetUs_ = 0;  // the latest seek's target in stream time (reader thread only)
};

IBaseFilter* NewAvSplitter() { return new AvSplitter(); }

}  // namespace orv::gstgraph

namespace orv {

using namespace gstgraph;

bool GstSplitterDeliveries(IBaseFilter* splitter, std::vector<GstDelivery>* out, bool clear) {
  auto* s = dynamic_cast<AvSplitter*>(splitter);
  if (!s) return false;
  if (out) *out = s->Delivered();
  if (clear) s->ClearDelivered();
  return true;
}

// Buffers carry the seek generation they were read under, plus one, so an
// unmarked buffer passes. The copy gives the source sole ownership: a buffer
// it has to copy to flag would lose its mark on the way.
static GQuark SeekGenerationQuark() {
  static const GQuark q = g_quark_from_static_string("orv-source-seek-generation");
  return q;
}

static GstBuffer* MarkedCopy(GstBuffer* buf, uint64_t generation) {
  GstBuffer* copy = gst_buffer_copy(buf);
  gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(copy), SeekGenerationQuark(),
                            reinterpret_cast<gpointer>(uintptr_t(generation + 1)), nullptr);
  return copy;
}

GstPadProbeReturn GstDropStaleBuffers(GstPad*, GstPadProbeInfo* info, gpointer latestGeneration) {
  const auto* latest = static_cast<std::shared_ptr<std::atomic<uint64_t>>*>(latestGeneration);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf) return GST_PAD_PROBE_OK;
  const auto mark =
      reinterpret_cast<uintptr_t>(gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(buf), SeekGenerationQuark()));
  return mark != 0 && mark - 1 < (*latest)->load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void GstSetUpReaderSource(GstElement* appsrc) {
  g_object_set(appsrc, "format", GST_FORMAT_TIME, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "max-bytes",
               kGstSourceBytes, "block", FALSE, "min-percent", 50u, nullptr);
}

GstFlowReturn GstPushMarked(GstElement* appsrc, GstBuffer* buf, uint64_t generation, bool afterSeek,
                            const std::function<bool()>& cancelled) {
  GstFlowReturn ret = gst_app_src_push_buffer(GST_APP_SRC(appsrc), MarkedCopy(buf, generation));
  for (int i = 0; afterSeek && (ret == GST_FLOW_FLUSHING || ret == GST_FLOW_EOS) && i < 2500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (cancelled()) break;
    ret = gst_app_src_push_buffer(GST_APP_SRC(appsrc), MarkedCopy(buf, generation));
  }
  return ret;
}

}  // namespace orv
