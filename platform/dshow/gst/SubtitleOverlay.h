#pragma once
// The pieces of the subtitle overlay filter of the GStreamer back end: which
// text file beside the playing media file it draws, and the elements that
// draw it. Inside the pipeline the filter is
//
//   sink -> videoconvert -> textoverlay -> src
//                              ^ text
//            filesrc -> subparse
//
// so flushes, segments and seeks reach the text branch through textoverlay,
// which seeks both its inputs and keeps text and picture on one timeline.

#include <QByteArray>
#include <QString>
#include <QStringList>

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
// time line (srt), the "WEBVTT" signature (vtt), frame-numbered lines or a
// SubViewer header (sub). A file that fails this is not used, so a binary or
// foreign file beside the media never stops playback.
bool IsReadableSubtitleText(const QByteArray& head, const QString& suffix);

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

// Adds the text branch reading `file` to `bin` and links it to the overlay's
// text input. The new elements take the bin's state.
bool AddSubtitleTextBranch(GstBin* bin, GstElement* overlay, const QString& file);

}  // namespace orv
