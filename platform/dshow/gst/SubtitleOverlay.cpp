#include "platform/dshow/gst/SubtitleOverlay.h"

#include <gst/gst.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/dshow/GraphFileSource.h"
#include "platform/dshow/GraphManager.h"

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

QStringList SubtitleSidecarSuffixes() {
  return {QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("sub")};
}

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
  if (kind == QLatin1String("sub")) {
    static const QRegularExpression frames(QStringLiteral("^\\s*\\{\\d+\\}\\{\\d+\\}"));
    return frames.match(text).hasMatch() || text.contains(QLatin1String("[INFORMATION]"));
  }
  return false;
}

QString SubtitleSidecarOf(const QString& mediaPath) {
  const QFileInfo media(mediaPath);
  if (mediaPath.isEmpty() || !media.isFile()) return {};
  const QString stem = media.suffix().isEmpty()
                           ? media.absoluteFilePath()
                           : media.absolutePath() + QLatin1Char('/') + media.completeBaseName();
  for (const QString& suffix : SubtitleSidecarSuffixes()) {
    for (const QString& spelled : {suffix, suffix.toUpper()}) {
      const QString candidate = stem + QLatin1Char('.') + spelled;
      if (!QFileInfo(candidate).isFile()) continue;
      QFile f(candidate);
      if (!f.open(QIODevice::ReadOnly)) continue;
      if (IsReadableSubtitleText(f.read(kSniffBytes), suffix)) return candidate;
    }
  }
  return {};
}

QString UpstreamSourcePath(IPin* out) { return UpstreamSourcePathAt(out, 0); }

bool SubtitleOverlayAvailable() {
  for (const char* name : {"textoverlay", "subparse", "filesrc", "videoconvert"}) {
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
  g_object_set(overlay, "font-desc", "Sans Bold 16", "wait-text", TRUE, "auto-resize", TRUE, "draw-outline", TRUE, nullptr);
  gst_util_set_object_arg(G_OBJECT(overlay), "valignment", "bottom");
  gst_util_set_object_arg(G_OBJECT(overlay), "halignment", "center");
  gst_bin_add_many(bin, convert, overlay, nullptr);
  if (!gst_element_link_pads(convert, "src", overlay, "video_sink")) return nullptr;
  *sinkTarget = gst_element_get_static_pad(convert, "sink");
  *srcTarget = gst_element_get_static_pad(overlay, "src");
  return overlay;
}

bool AddSubtitleTextBranch(GstBin* bin, GstElement* overlay, const QString& file) {
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  GstElement* parse = gst_element_factory_make("subparse", nullptr);
  if (!src || !parse) {
    if (src) gst_object_unref(gst_object_ref_sink(src));
    if (parse) gst_object_unref(gst_object_ref_sink(parse));
    return false;
  }
  g_object_set(src, "location", QFile::encodeName(file).constData(), nullptr);
  gst_bin_add_many(bin, src, parse, nullptr);
  if (!gst_element_link(src, parse) || !gst_element_link_pads(parse, "src", overlay, "text_sink")) {
    gst_bin_remove_many(bin, src, parse, nullptr);
    return false;
  }
  gst_element_sync_state_with_parent(parse);
  gst_element_sync_state_with_parent(src);
  return true;
}

}  // namespace orv
