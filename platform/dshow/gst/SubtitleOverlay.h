#pragma once
// The pieces of the subtitle overlay filter of the GStreamer back end: which
// text file beside the playing media file it draws, and the elements that
// draw it. Inside the pipeline the filter is
//
//   sink -> videoconvert -> textoverlay -> src
//
// and the cues of the text file are read once; every picture that reaches
// the overlay shows the cues of its own stream time, so seeks, flushes and
// rate changes keep text and picture in step without a text stream.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "platform/Com.h"
#include "platform/dshow/DShowInterfaces.h"

// The GStreamer types, declared as GStreamer does, so that users of the
// sidecar lookup need no GStreamer headers.
typedef struct _GstBin GstBin;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace orv {

// The class id the player asks for its subtitle filter.
inline constexpr CLSID CLSID_OrvSubtitleOverlay{0x9852A670, 0xF845, 0x491B, {0x9B, 0xE6, 0xEB, 0xD8, 0x41, 0xB8, 0xA6, 0x13}};
inline constexpr char16_t kSubtitleOverlayName[] = u"Subtitle Overlay";

// The suffixes of the sidecar files the overlay reads, in the order they are looked for.
QStringList SubtitleSidecarSuffixes();

// Whether `head` (the first bytes of a file) is subtitle text of the kind
// its suffix names, in a form the parser recognises: a numbered cue with its
// time line (srt) or the "WEBVTT" signature (vtt). A file that fails this is
// not used, so a binary or foreign file beside the media is never shown.
bool IsReadableSubtitleText(const QByteArray& head, const QString& suffix);

// One cue of a subtitle file: its text (markup tags removed, lines joined by
// line feeds) and when it shows, in nanoseconds of stream time.
struct SubtitleCue {
  int64_t startNs = 0, endNs = 0;
  QString text;
};

// The cues of an srt or vtt file in start order; blocks without a valid time
// line (headers, notes, broken cues) are skipped.
std::vector<SubtitleCue> ParseSubtitleCues(const QByteArray& data);

// The text shown at `ns`: every cue that runs then, one below the other.
QString SubtitleTextAt(const std::vector<SubtitleCue>& cues, int64_t ns);

// The sidecar subtitle file of `mediaPath`: the first regular file with the
// media file's name without its last suffix plus one of the suffixes above
// (lower case, then upper case) whose text is readable. Empty when none.
QString SubtitleSidecarOf(const QString& mediaPath);

// The media file at the head of the path that ends in the output pin `out`:
// the file source found by following connected input pins upstream. Empty
// when the path has no file source.
QString UpstreamSourcePath(IPin* out);

// Whether GStreamer has the elements the overlay needs.
bool SubtitleOverlayAvailable();

// Adds videoconvert and textoverlay to `bin`, linked; hands out their outer
// pads (referenced) and answers the textoverlay element, null on failure.
GstElement* AddSubtitleOverlayElements(GstBin* bin, GstPad** sinkTarget, GstPad** srcTarget);

// Reads the cues of `file` and has the overlay show them on the pictures
// that reach it. False when the file cannot be read.
bool AddSubtitleTextBranch(GstBin* bin, GstElement* overlay, const QString& file);

}  // namespace orv
