// Output side of the stream-copy engine: the muxer choice, the container
// flags the packet writer reads, one output stream per kept input stream, and
// the output file itself.

#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmOutStream.h"
#include "mediainfo/ContainerDetect.h"
#include "platform/FileSystems.h"
#include "platform/NativePath.h"

#include <QStringList>
#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace orv {

namespace {

// Whole-extension membership in a list like ".RM;.RMVB;".
bool ExtensionInList(const QString& ext, const char* list) {
  // Entries are compared whole, dot included, so ".RM" matches ".RM" but not ".RMVB", which a
  // plain substring search could mix up. The comparison is case-sensitive and the lists are in
  // capitals, so ext must be too. An empty extension or a lone dot matches nothing.
  if (ext.size() < 2) return false;
  const QStringList entries = QString::fromLatin1(list).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  return entries.contains(ext);
}

// lowerExt must be given in lower case and with its dot, since only the path's side is lowered
// here.
bool PathHasExtension(const QString& path, const char* lowerExt) {
  return UpperFileExt(path).toLower() == QLatin1String(lowerExt);
}

}  // namespace

// The source is asked before the output's extension: a program stream input gets a program stream
// muxer whatever the new file is called. False leaves *name untouched and means that libavformat
// is to choose from the file name.
bool SFFMpegFmtClass::ChooseMuxerName(QByteArray* name, const QString& path) const {
  const char* inName = Input && Input->iformat ? Input->iformat->name : "";
  if (ContainerKind == 3 ||
      (ContainerKind == 0 && (!std::strcmp(inName, "mpeg") || !std::strcmp(inName, "mpegvideo")))) {
    // "mpeg" needs an MPEG-1 main video and either MP2 main audio or none at all. Anything else
    // takes "dvd", a source without main video included.
    const bool mpeg1 = MainVideoStream && MainVideoStream->codecpar->codec_id == AV_CODEC_ID_MPEG1VIDEO &&
                       (!MainAudioStream || MainAudioStream->codecpar->codec_id == AV_CODEC_ID_MP2);
    *name = mpeg1 ? "mpeg" : "dvd";
    return true;
  }
  const QString ext = UpperFileExt(path);
  if (ext.isEmpty()) return false;
  if (ExtensionInList(ext, ".RM;.RMVB;.RA;.RAM;")) {
    *name = "rm";
    return true;
  }
  if (ExtensionInList(ext, ".OGG;.OGM;.OGV;.SPX;.OPUS;")) {
    *name = "ogg";
    return true;
  }
  return false;
}

// The order matters: the muxer is chosen first because its name sets the container flags, the
// streams are made next, and the file is opened last, so a refusal before that point leaves no
// file behind. Returns 1 on success and 0 on failure.
int SFFMpegFmtClass::OpenOutput(const QString& path) {
  OutputPath = path;
  const QByteArray utf8 = orv::NativePath(path);
  if (!Input) return 0;
  // Never write over a source of the job.
  if (!InputPath.isEmpty() && IsSameFile(InputPath, path)) {
    LogAnsi("Failed : Could not create output file. (the output file is one of the source files)");
    return 0;
  }
  QByteArray forced;
  const bool isForced = ChooseMuxerName(&forced, path);
  avformat_alloc_output_context2(&Output, nullptr, isForced ? forced.constData() : nullptr, utf8.constData());
  if (!Output) {
    // A null context alone does not tell an unknown extension from a failed allocation. Asking for
    // the guess again separates them, and the user gets the fitting message.
    if (!isForced && !av_guess_format(nullptr, utf8.constData(), nullptr))
      LogAnsi("Failed : Could not create output file. (no container is known for this file name)");
    else
      LogAnsi("Memory error.");
    return 0;
  }
  // Container flags from the muxer's short name.
  const char* mux = Output->oformat && Output->oformat->name ? Output->oformat->name : "";
  // Names are compared whole, so "mpeg" does not also match "mpegts". The flags are only raised
  // below, never cleared, so they must be 0 on entry.
  auto is = [mux](const char* n) { return !std::strcmp(mux, n); };
  if (is("mpeg") || is("vcd")) OutMpeg = 1;
  if (is("vob") || is("svcd") || is("dvd")) OutDvd = 1;
  if (is("mpegts")) {
    OutMpegTs = 1;
    // Whole extensions: a folder named "x.m2ts" makes no M2TS file.
    if (PathHasExtension(path, ".m2ts"))
      OutM2ts = 1;
    else if (PathHasExtension(path, ".mts"))
      OutMts = 1;
  }
  for (const char* n : {"mov", "mp4", "3gp", "psp", "3g2", "ipod", "ismv", "f4v"})
    if (is(n)) OutMp4Family = 1;
  if (is("matroska") || is("webm")) OutMatroska = 1;
  if (is("rm")) OutRealMedia = 1;
  if (is("avi")) OutAvi = 1;
  if (is("flv")) OutFlv = 1;
  if (is("ogg")) OutOgg = 1;
  if (is("flac")) OutFlac = 1;
  OutMpegFamily = (OutMpeg || OutDvd || OutMpegTs) ? 1 : 0;

  // The demuxer hands out RealVideo frames with their slice table; the
  // RealMedia writer stores each as one slice, so no decoder can read the
  // pictures back. Refused before the file exists rather than written broken.
  if (OutRealMedia) {
    // Streams already discarded are passed over, so a RealVideo stream that is not being kept does
    // not block the output.
    for (int i = 0; i < InStreamCount; ++i) {
      const AVStream* st = InStreams[i].Stream;
      if (st->discard == AVDISCARD_ALL || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      const AVCodecID id = st->codecpar->codec_id;
      if (id == AV_CODEC_ID_RV10 || id == AV_CODEC_ID_RV20 || id == AV_CODEC_ID_RV30 || id == AV_CODEC_ID_RV40) {
        LogAnsi("Failed : RealVideo cannot be copied into a RealMedia file: the pictures would not decode.");
        return 0;
      }
    }
  }

  if (!CreateOutputStreams()) return 0;
  // Muxers flagged AVFMT_NOFILE do their own input and output and must not be given an opened pb.
  if (!(Output->oformat->flags & AVFMT_NOFILE)) {
    if (!OpenOutputFile(utf8)) return 0;
  }
  // libavformat counts max_delay in microseconds: 0.5 seconds becomes 500000.
  Output->max_delay = static_cast<int>(MaxDelaySeconds * 1000000.0);
  // The I/O layer's buffer reaches the file when it is full, not after each
  // packet (a write call per packet otherwise).
  Output->flush_packets = 0;
  return 1;
}

// Opens the file as a local file only; records whether it existed before.
int SFFMpegFmtClass::OpenOutputFile(const QByteArray& utf8Path) {
  std::error_code ec;
  // This has to be asked before the open, which would itself create the file. An error while
  // asking counts as "existed", so OutputCreatedHere is 1 only when the file was surely absent.
  const bool existed = std::filesystem::exists(std::filesystem::path(utf8Path.toStdString()), ec) || ec;
  const int rc = FfmOpenLocalOutput(&Output->pb, utf8Path);
  if (rc < 0) {
    FfmPrintError(utf8Path.constData(), rc);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    const QByteArray line = QByteArrayLiteral("Failed : Could not create output file. (") + text + ")";
    LogAnsi(line.constData());
    return 0;
  }
  // Reached only once the open has succeeded; a failed one leaves both fields as they were.
  OutputFileFresh = 1;
  OutputCreatedHere = existed ? 0 : 1;
  return 1;
}

// Output streams are made in input order, but their indices can differ from the input's, because
// discarded and left-out streams take none. With input stream 1 discarded, input stream 2 becomes
// output stream 1.
int SFFMpegFmtClass::CreateOutputStreams() {
  if (!Input || !Output) return 0;
  for (int i = 0; i < InStreamCount; ++i) {
    AVStream* st = InStreams[i].Stream;
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_UNKNOWN) {
      st->discard = AVDISCARD_ALL;
      continue;
    }
    if (st->discard == AVDISCARD_ALL) continue;
    int ok = 1;
    switch (type) {
      case AVMEDIA_TYPE_VIDEO:
        // Cover art is a video stream to the demuxer. It is stored as an attachment and does not
        // count in OutVideoCount.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
          ok = NewAttachmentOutStream(i, &InStreams[i]);
        } else {
          ok = NewVideoOutStream(i);
          if (ok) ++OutVideoCount;
        }
        break;
      case AVMEDIA_TYPE_AUDIO:
        ok = NewAudioOutStream(i);
        if (ok) ++OutAudioCount;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        // A muxer that says it cannot store this subtitle codec would refuse
        // the whole header: leave the stream out and copy the rest.
        if (avformat_query_codec(Output->oformat, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
          // Only an answer of 0 is a refusal. A negative one means the muxer cannot tell, and the
          // stream is then kept. ok stays 1 here, so the loop goes on with the next stream.
          st->discard = AVDISCARD_ALL;
          InStreams[i].Unmapped = 1;
          const char* name = avcodec_get_name(st->codecpar->codec_id);
          LogAnsi((QByteArrayLiteral("Subtitle stream ") + QByteArray::number(i) + " (" + name +
                   ") left out: the output format cannot hold it.")
                      .constData());
          break;
        }
        ok = NewSubtitleOutStream(i);
        if (ok) ++OutSubtitleCount;
        break;
      case AVMEDIA_TYPE_ATTACHMENT:
        ok = NewAttachmentOutStream(i, &InStreams[i]);
        break;
      default:
        break;
    }
    if (!ok) return 0;
  }
  // AddOutStream links record to input; this adds the way back, once every stream has been made.
  // The raw pointers hold because the vector owns the records through unique_ptr, so its growth
  // does not move them.
  for (auto& rec : OutStreams)
    if (rec->InStream) rec->InStream->OutStream = rec.get();
  return 1;
}

namespace {

// The output context owns the new stream, so callers free nothing when a later step fails.
AVStream* NewStreamOfType(SFFMpegFmtClass* engine, AVFormatContext* output, AVMediaType type) {
  AVStream* st = avformat_new_stream(output, nullptr);
  if (!st) {
    engine->LogAnsi("Memory error.");
    return nullptr;
  }
  st->codecpar->codec_type = type;
  return st;
}

}  // namespace

int SFFMpegFmtClass::NewVideoOutStream(int inputIndex) {
  AVStream* st = NewStreamOfType(this, Output, AVMEDIA_TYPE_VIDEO);
  if (!st || !AddOutStream(st, inputIndex)) return 0;
  st->codecpar->sample_aspect_ratio = AVRational{0, 0};
  st->sample_aspect_ratio = AVRational{0, 0};
  return 1;
}

int SFFMpegFmtClass::NewAudioOutStream(int inputIndex) {
  AVStream* st = NewStreamOfType(this, Output, AVMEDIA_TYPE_AUDIO);
  return st && AddOutStream(st, inputIndex) ? 1 : 0;
}

int SFFMpegFmtClass::NewSubtitleOutStream(int inputIndex) {
  AVStream* st = NewStreamOfType(this, Output, AVMEDIA_TYPE_SUBTITLE);
  return st && AddOutStream(st, inputIndex) ? 1 : 0;
}

// An attachment without a file name, a MIME type or any bytes is left out and still answers 1, so
// it does not stop the copy.
int SFFMpegFmtClass::NewAttachmentOutStream(int inputIndex, FfmInStream* record) {
  AVStream* in = record->Stream;
  in->discard = AVDISCARD_ALL;  // attachments travel in the header, never as packets
  const AVDictionaryEntry* fileName = av_dict_get(in->metadata, "filename", nullptr, 0);
  const AVDictionaryEntry* mimeType = av_dict_get(in->metadata, "mimetype", nullptr, 0);
  if (!fileName || !mimeType) return 1;
  const uint8_t* data = nullptr;
  int size = 0;
  if (in->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
    // The bytes are only borrowed from the input here: a true attachment keeps them in its
    // extradata, cover art in the packet the demuxer attached to the stream. They are copied
    // below.
    data = in->codecpar->extradata;
    size = in->codecpar->extradata_size;
  } else if (in->disposition & AV_DISPOSITION_ATTACHED_PIC) {
    data = in->attached_pic.data;
    size = in->attached_pic.size;
  }
  if (!data || size <= 0) return 1;
  AVStream* st = NewStreamOfType(this, Output, AVMEDIA_TYPE_ATTACHMENT);
  if (!st) return 0;
  FfmOutStream* rec = AddOutStream(st, inputIndex);
  if (!rec) return 0;
  // The record stays bound so that a later clip's matcher sees the stream;
  // its input is discarded, so no packet ever reaches it.
  for (const char* key : {"filename", "mimetype", "title"}) {
    if (const AVDictionaryEntry* e = av_dict_get(in->metadata, key, nullptr, 0))
      av_dict_set(&st->metadata, key, e->value, 0);
  }
  // libavcodec requires zeroed padding behind extradata because its readers may run past the end.
  // extradata_size leaves the padding out.
  st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (st->codecpar->extradata) {
    std::memcpy(st->codecpar->extradata, data, static_cast<size_t>(size));
    st->codecpar->extradata_size = size;
  }
  return 1;
}

// Call this right after the stream is created: OutIndex is taken from the context's last stream,
// so with three streams it is 2. The returned pointer stays owned by OutStreams; null means memory
// ran out.
FfmOutStream* SFFMpegFmtClass::AddOutStream(AVStream* outputStream, int inputIndex) {
  std::unique_ptr<FfmOutStream> rec;
  try {
    rec = std::make_unique<FfmOutStream>();
    // Reserving inside the try block means the push_back below needs no allocation and cannot
    // throw.
    OutStreams.reserve(OutStreams.size() + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The constructor cannot report a failed packet allocation, so it is checked here before the
  // record is used.
  if (!rec->HeldPacket) return nullptr;
  rec->Stream = outputStream;
  rec->RecordIndex = static_cast<int32_t>(OutStreams.size());
  rec->OutIndex = static_cast<int32_t>(Output->nb_streams) - 1;
  rec->SourceIndex = inputIndex;
  // An index outside the input's streams leaves the record unbound, with InStream null.
  if (inputIndex >= 0 && inputIndex < InStreamCount) {
    InStreams[inputIndex].Unmapped = 0;
    rec->InStream = &InStreams[inputIndex];
  }
  OutStreams.push_back(std::move(rec));
  return OutStreams.back().get();
}

FfmOutStream::FfmOutStream() : HeldPacket(av_packet_alloc()) {}

// Stream and InStream are not freed, as the record only points at them. The PGS buffers come from
// av_malloc and so go back through av_freep.
FfmOutStream::~FfmOutStream() {
  if (Parser) av_parser_close(Parser);
  av_packet_free(&HeldPacket);
  av_freep(&PgsPending.Data);
  av_freep(&PgsClearSet.Data);
}

}  // namespace orv
