#include "platform/dshow/gst/SubtitleOverlay.h"

#include <gst/gst.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include "platform/dshow/GraphFileSource.h"
#include "platform/dshow/GraphManager.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

// How much of a sidecar file is looked at before it is used.
constexpr qint64 kSniffBytes = 4096;
// How far upstream a path is followed to its file source.
constexpr int kMaxUpstream = 16;

QString UpstreamSourcePathAt(IPin* out, int depth) {
  if (!out || depth > kMaxUpstream) return {};
  QString path = SourcePathOfPin(out);
  if (!path.isEmpty()) return path;
  ComRef<IBaseFilter> owner(OwnerFilter(out));
  if (!owner) return {};
  PinList pins = FilterPins(owner.get());
  for (IPin* p : pins) {
    PIN_DIRECTION d;
    if (!PinDirectionOf(p, &d) || d != PINDIR_INPUT) continue;
    ComRef<IPin> peer(ConnectedPeer(p));
    if (!peer) continue;
    path = UpstreamSourcePathAt(peer.get(), depth + 1);
    if (!path.isEmpty()) break;
  }
  return path;
}

}  // namespace

QStringList SubtitleSidecarSuffixes() { return {QStringLiteral("srt"), QStringLiteral("vtt")}; }

bool IsReadableSubtitleText(const QByteArray& head, const QString& suffix) {
  QByteArray bytes = head;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  if (bytes.contains('\0')) return false;
  const QString text = QString::fromUtf8(bytes);
  const QString kind = suffix.toLower();
  if (kind == QLatin1String("srt")) {
    static const QRegularExpression cue(QStringLiteral(
        "^\\s*\\d+[ \\t]*\\r?\\n[ \\t]*\\d{1,2}:\\d{1,2}:\\d{1,2}[,.:]\\d{1,3}[ \\t]+-->[ \\t]+\\d{1,2}:\\d{1,2}:\\d{1,2}[,.:]\\d{1,3}"));
    return cue.match(text).hasMatch();
  }
  if (kind == QLatin1String("vtt")) return text.startsWith(QLatin1String("WEBVTT"));
  return false;
}

namespace {

// "HH:MM:SS,mmm" (srt) or "[HH:]MM:SS.mmm" (vtt) in nanoseconds; -1 when it is neither.
int64_t CueTimeNs(const QString& t) {
  static const QRegularExpression form(QStringLiteral("^(?:(\\d{1,3}):)?(\\d{1,2}):(\\d{1,2})[,.](\\d{1,3})$"));
  const QRegularExpressionMatch m = form.match(t.trimmed());
  if (!m.hasMatch()) return -1;
  const int64_t h = m.captured(1).isEmpty() ? 0 : m.captured(1).toLongLong();
  const int64_t min = m.captured(2).toLongLong(), sec = m.captured(3).toLongLong();
  QString frac = m.captured(4);
  while (frac.size() < 3) frac += QLatin1Char('0');
  if (min > 59 || sec > 59) return -1;
  return (((h * 60 + min) * 60 + sec) * 1000 + frac.toLongLong()) * 1000000;
}

}  // namespace

std::vector<SubtitleCue> ParseSubtitleCues(const QByteArray& data) {
  QByteArray bytes = data;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // Text that is not UTF-8 is read as Latin-1, the usual alternative of old files.
  QString text = QString::fromUtf8(bytes);
  if (text.contains(QChar::ReplacementCharacter)) text = QString::fromLatin1(bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  static const QRegularExpression tags(QStringLiteral("<[^>]*>|\\{\\\\[^}]*\\}"));
  std::vector<SubtitleCue> cues;
  // Blocks are separated by blank lines; a cue block has a time line
  // ("start --> end", vtt settings after the end) and its text below it.
  for (const QString& block : text.split(QRegularExpression(QStringLiteral("\\n[ \\t]*\\n")), Qt::SkipEmptyParts)) {
    const QStringList lines = block.split(QLatin1Char('\n'));
    int at = 0;
    while (at < lines.size() && !lines[at].contains(QLatin1String("-->"))) ++at;
    if (at >= lines.size() || at > 1) continue;  // no time line, or a note or header block
    const QString& timing = lines[at];
    const int arrow = timing.indexOf(QLatin1String("-->"));
    const int64_t start = CueTimeNs(timing.left(arrow));
    const int64_t end = CueTimeNs(timing.mid(arrow + 3).trimmed().section(QLatin1Char(' '), 0, 0));
    if (start < 0 || end <= start) continue;
    QStringList body;
    for (int i = at + 1; i < lines.size(); ++i) body << QString(lines[i]).remove(tags).trimmed();
    const QString shown = body.join(QLatin1Char('\n')).trimmed();
    if (!shown.isEmpty()) cues.push_back(SubtitleCue{start, end, shown});
  }
  std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue& a, const SubtitleCue& b) { return a.startNs < b.startNs; });
  return cues;
}

QString SubtitleTextAt(const std::vector<SubtitleCue>& cues, int64_t ns) {
  QString shown;
  for (const SubtitleCue& c : cues) {
    if (c.startNs > ns) break;
    if (ns < c.endNs) shown += (shown.isEmpty() ? QString() : QStringLiteral("\n")) + c.text;
  }
  return shown;
}

QString SubtitleSidecarOf(const QString& mediaPath) {
  const orv::FileInfo media(mediaPath);
  if (mediaPath.isEmpty() || !media.isFile()) return {};
  const QString stem = media.suffix().isEmpty()
                           ? media.absoluteFilePath()
                           : media.absolutePath() + QLatin1Char('/') + media.completeBaseName();
  for (const QString& suffix : SubtitleSidecarSuffixes()) {
    for (const QString& spelled : {suffix, suffix.toUpper()}) {
      const QString candidate = stem + QLatin1Char('.') + spelled;
      if (!orv::FileInfo(candidate).isFile()) continue;
      QFile f;
      if (!orv::OpenFileForReading(&f, candidate)) continue;
      if (IsReadableSubtitleText(f.read(kSniffBytes), suffix)) return candidate;
    }
  }
  return {};
}

QString UpstreamSourcePath(IPin* out) { return UpstreamSourcePathAt(out, 0); }

bool SubtitleOverlayAvailable() {
  for (const char* name : {"textoverlay", "videoconvert"}) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f) return false;
    gst_object_unref(f);
  }
  return true;
}

GstElement* AddSubtitleOverlayElements(GstBin* bin, GstPad** sinkTarget, GstPad** srcTarget) {
  *sinkTarget = *srcTarget = nullptr;
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* overlay = gst_element_factory_make("textoverlay", nullptr);
  if (!convert || !overlay) {
    if (convert) gst_object_unref(gst_object_ref_sink(convert));
    if (overlay) gst_object_unref(gst_object_ref_sink(overlay));
    return nullptr;
  }
  // Centred at the bottom, with an outline so that it reads on any picture;
  // the size follows the picture width.
  g_object_set(overlay, "font-desc", "Sans Bold 16", "wait-text", FALSE, "auto-resize", TRUE, "draw-outline", TRUE,
               "text", "", nullptr);
  gst_util_set_object_arg(G_OBJECT(overlay), "valignment", "bottom");
  gst_util_set_object_arg(G_OBJECT(overlay), "halignment", "center");
  gst_bin_add_many(bin, convert, overlay, nullptr);
  if (!gst_element_link_pads(convert, "src", overlay, "video_sink")) return nullptr;
  *sinkTarget = gst_element_get_static_pad(convert, "sink");
  *srcTarget = gst_element_get_static_pad(overlay, "src");
  return overlay;
}

namespace {

// What the overlay's picture input knows of the text: the cues, and the
// segment that turns picture times into stream times.
struct CueTrack {
  std::vector<SubtitleCue> cues;
  GstElement* overlay = nullptr;  // not referenced: the track lives on its pad
  GstSegment segment;
  QString shown;
};

// Every picture that reaches the overlay shows the cues of its own stream
// time, found from its time stamp and the segment it belongs to. Seeks,
// flushes and rate changes need no text stream to follow them: each picture
// carries its time.
GstPadProbeReturn ShowCueOfPicture(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* track = static_cast<CueTrack*>(data);
  if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      const GstSegment* seg = nullptr;
      gst_event_parse_segment(event, &seg);
      if (seg) gst_segment_copy_into(seg, &track->segment);
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf || !GST_BUFFER_PTS_IS_VALID(buf) || track->segment.format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
  const guint64 t = gst_segment_to_stream_time(&track->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
  if (t == GST_CLOCK_TIME_NONE) return GST_PAD_PROBE_OK;
  const QString shown = SubtitleTextAt(track->cues, static_cast<int64_t>(t));
  if (shown != track->shown) {
    track->shown = shown;
    g_object_set(track->overlay, "text", shown.toUtf8().constData(), nullptr);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

bool AddSubtitleTextBranch(GstBin*, GstElement* overlay, const QString& file) {
  QFile f;
  if (!overlay || !orv::OpenFileForReading(&f, file)) return false;
  // A text file beside a film is small; a larger one is not subtitles.
  constexpr qint64 kMaxBytes = 16 << 20;
  if (f.size() > kMaxBytes) return false;
  auto* track = new CueTrack;
  track->cues = ParseSubtitleCues(f.readAll());
  track->overlay = overlay;
  gst_segment_init(&track->segment, GST_FORMAT_UNDEFINED);
  GstPad* pad = gst_element_get_static_pad(overlay, "video_sink");
  if (!pad) {
    delete track;
    return false;
  }
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    &ShowCueOfPicture, track, [](gpointer d) { delete static_cast<CueTrack*>(d); });
  gst_object_unref(pad);
  return true;
}

}  // namespace orv
