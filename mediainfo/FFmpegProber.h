#pragma once
// The FFmpeg prober: fills a KsMediaInfo from libavformat's view of a file,
// opened through the stream-copy engine in information mode. It refuses the
// containers and codecs that cannot be written without re-encoding and tells
// the user why through the prober message sink.

#include "platform/Com.h"

#include <QString>
#include <cstdint>
#include <functional>

class QObject;
struct AVFormatContext;
struct AVStream;

namespace orv {

class KsMediaInfo;
struct KsMediaStreamInfo;
class SFFMpegFmtClass;

// Where the prober's messages go: the program binds its message box here
// (owner window, caption, text). Unbound, the messages are dropped.
using ProberMessageSink = std::function<void(QObject* owner, const QString& caption, const QString& text)>;
void SetProberMessageSink(ProberMessageSink sink);
// While one lives, the probes of this thread show no message (a probe made
// ahead of the file's own probe, which shows them).
class ProberMessagesMuted {
 public:
  ProberMessagesMuted();
  ~ProberMessagesMuted();
  ProberMessagesMuted(const ProberMessagesMuted&) = delete;
  ProberMessagesMuted& operator=(const ProberMessagesMuted&) = delete;

 private:
  bool outer_;
};
// For a prober about to show a message: true when it must not (a
// ProberMessagesMuted lives on this thread), the message then counted as
// muted.
bool SkipMutedProberMessage();
// How many messages the probes of the calling thread did not show because
// they were muted.
uint64_t MutedProberMessageCount();
// The program's sink: an error box (AppMessageBox), built on the window
// thread whatever thread probes.
void ShowProberMessagesInBoxes();

// Prober entry of the dispatcher: resets info and fills it (prober kind 4),
// with the in-band parameter-set flag, signature, frame rate, produce mask
// and codec list. False when the file cannot be read or is refused.
bool ProbeFFmpegFile(const QString& path, KsMediaInfo* info, QObject* owner);
// Fills info from an input the engine already has open (KeyVS, CodeVS, V_FPS,
// C_MT1 and U_Codecs stay as reset). Its messages go to the engine's log.
bool FillFFmpegInfo(SFFMpegFmtClass* engine, AVFormatContext* input, KsMediaInfo* info, const QString& path);
// S_OK or E_FAIL; on failure MediaT and MediaE are 0.
HRESULT FillFromFormatContext(const QString& path, KsMediaInfo* info, SFFMpegFmtClass* engine,
                              AVFormatContext* input, QObject* owner);
// Format block and, for H.264 and H.265 video, the parameter sets and signature.
void ReadFFmpegParamSets(const AVStream* stream, KsMediaStreamInfo* rec);

}  // namespace orv
