// Plays a table of files through the main window, headless, each to its end:
// the files are made at run time by ffmpeg (and mkvmerge) and by GStreamer's
// own encoders and muxers, two seconds each, and opened as a user opens them,
// so the graph is the one the window builds. One row per file: whether the
// end came, the pictures and sound buffers the renderers took, and what the
// window said (its message boxes are recorded, not shown). Not a timing: it
// counts.
//
//   playback_table_run [folder for the files (default: a temporary one)]
//
// The settings live in a temporary folder of their own for the run.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"

namespace {

// Pumps the event loop between looks at `done`, since the window and its player need it to make
// progress. A condition that already holds returns true without handling any event. The limit is
// checked only between passes, so a handler that blocks can overrun it. The half-millisecond sleep
// keeps the wait from spinning.
template <class F>
bool Until(F done, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

// The tool's error output goes straight to ours, while its standard output stays inside the
// QProcess and out of the printed table. A program that can't be started, runs past 120 s, crashes
// or exits with another code than 0 gives false.
bool Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Row {
  const char* name;
  const char* maker;  // "ffmpeg", "mkvmerge" (an ffmpeg-made MP4 remuxed), "gst"
  QStringList args;   // ffmpeg arguments before the output, or the GStreamer pipeline (OUT for the file)
  // No dot. It also picks ffmpeg's container wherever the arguments carry no -f.
  const char* ext;
};

// 2 s at 25 pictures a second make 50 pictures. Each of these input lists adds one ffmpeg input,
// and their order in a row sets the numbers -map uses: kPic, kSnd, kSnd44 are 0, 1 and 2.
const QStringList kPic = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"};
const QStringList kPic176 = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2"};
const QStringList kSnd = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
const QStringList kSnd44 = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
// The pixel format is named because testsrc gives RGB, for which libx264 would otherwise pick a
// 4:4:4 format. A key every 25 pictures is one a second.
const QStringList kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"};
// x265 writes its own log, which ffmpeg's -loglevel does not quieten.
const QStringList kX265 = {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"};

// 50 buffers at 25/1 are 2 s. `enc` is the rest of the chain down to the file sink; where sound
// follows, it ends in a space so that GstAudio's text starts a second chain in the same pipeline.
QString GstVideo(const QString& enc) {
  return QStringLiteral("videotestsrc num-buffers=50 ! video/x-raw,width=160,height=120,framerate=25/1 ! ") + enc;
}
// 94 buffers of 1024 samples are 96256 samples, 2.005 s at 48000 Hz, so the sound lasts about as
// long as the 50 pictures. `enc` ends in "m.", which links this chain to the muxer named m. It is
// appended after arg() has run, so a percent sign in it would stay as it is.
QString GstAudio(const QString& enc, int channels = 1) {
  return QStringLiteral("audiotestsrc num-buffers=94 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=%1 ! "
                        "audioconvert ! ")
             .arg(channels) +
         enc;
}

// The order matters: main names each file after its row's position and plays a file that already
// exists. After adding, moving or changing rows, start with an empty folder, or a row may play
// what an earlier table made under the same number and extension.
std::vector<Row> Rows() {
  // Joins the parts in the order given. Inputs must come before codec options, because ffmpeg
  // applies options to the next file named after them.
  auto ff = [](std::initializer_list<QStringList> parts) {
    QStringList out;
    for (const QStringList& p : parts) out += p;
    return out;
  };
  // The whole pipeline is one list element, which Make takes out with value(0).
  auto gst = [](const QString& pipeline) { return QStringList{pipeline}; };
  return {
      {"WAV 5.1 16-bit", "ffmpeg", ff({kSnd, {"-ac", "6", "-c:a", "pcm_s16le"}}), "wav"},
      {"WAV 5.1 24-bit", "ffmpeg", ff({kSnd, {"-ac", "6", "-c:a", "pcm_s24le"}}), "wav"},
      {"WAV 24-bit", "ffmpeg", ff({kSnd, {"-c:a", "pcm_s24le"}}), "wav"},
      {"WAV 32-bit", "ffmpeg", ff({kSnd, {"-c:a", "pcm_s32le"}}), "wav"},
      {"WAV float", "ffmpeg", ff({kSnd, {"-c:a", "pcm_f32le"}}), "wav"},
      {"WAV A-law", "ffmpeg", ff({kSnd, {"-c:a", "pcm_alaw", "-ar", "8000"}}), "wav"},
      {"FLAC 24-bit 5.1", "ffmpeg", ff({kSnd, {"-ac", "6", "-c:a", "flac", "-sample_fmt", "s32"}}), "flac"},
      {"Ogg Vorbis", "ffmpeg", ff({kSnd, {"-c:a", "libvorbis"}}), "ogg"},
      {"Ogg Opus 5.1", "ffmpeg", ff({kSnd, {"-ac", "6", "-c:a", "libopus"}}), "opus"},
      {"Ogg Theora + Vorbis", "ffmpeg", ff({kPic, kSnd, {"-c:v", "libtheora", "-c:a", "libvorbis"}}), "ogv"},
      {"MKV H.264 + AAC", "ffmpeg", ff({kPic, kSnd, kX264, {"-c:a", "aac"}}), "mkv"},
      {"MKV H.264 + PCM", "ffmpeg", ff({kPic, kSnd, kX264, {"-c:a", "pcm_s16le"}}), "mkv"},
      {"MKV H.264 + AAC + PCM", "ffmpeg",
       ff({kPic, kSnd, kSnd44, {"-map", "0:v", "-map", "1:a", "-map", "2:a"}, kX264, {"-c:a:0", "aac", "-c:a:1", "pcm_s16le"}}),
       "mkv"},
      {"MKV H.264 + damaged AAC", "ffmpeg", ff({kPic, kSnd, kX264, {"-c:a", "aac", "-bsf:a", "noise=amount=3"}}), "mkv"},
      {"MKV ALAC (mkvmerge)", "mkvmerge", ff({kPic, kSnd, kX264, {"-c:a", "alac", "-f", "mp4"}}), "mkv"},
      {"MP4 H.264 + AAC", "ffmpeg", ff({kPic, kSnd, kX264, {"-c:a", "aac"}}), "mp4"},
      {"MP4 H.265 + AAC", "ffmpeg", ff({kPic, kSnd, kX265, {"-c:a", "aac"}}), "mp4"},
      {"TS H.264 + AAC", "ffmpeg", ff({kPic, kSnd, kX264, {"-c:a", "aac"}}), "ts"},
      // Pictures of other formats than 8-bit 4:2:0 are counted as any others.
      {"MKV H.264 4:4:4 + AAC", "ffmpeg",
       ff({kPic, kSnd, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-g", "25", "-c:a", "aac"}}),
       "mkv"},
      {"TS H.264 10-bit + AAC", "ffmpeg",
       ff({kPic, kSnd, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-g", "25", "-c:a", "aac"}}),
       "ts"},
      {"MP4 H.265 10-bit 4:2:2 + AAC", "ffmpeg",
       ff({kPic, kSnd,
           {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv422p10le", "-x265-params", "log-level=error", "-c:a",
            "aac"}}),
       "mp4"},
      {"M2TS H.264 + AC-3", "ffmpeg", ff({kPic, kSnd, kX264, {"-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}}), "m2ts"},
      {"TS H.265 + AC-3", "ffmpeg", ff({kPic, kSnd, kX265, {"-c:a", "ac3"}}), "ts"},
      {"MPEG-PS MPEG-2 + MP2", "ffmpeg", ff({kPic, kSnd, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}}), "mpg"},
      {"VOB MPEG-2 + DVD LPCM", "ffmpeg", ff({kPic, kSnd, {"-c:v", "mpeg2video", "-c:a", "pcm_s16be", "-f", "vob"}}), "vob"},
      {"MOV H.264 + big-endian PCM", "ffmpeg", ff({kPic, kSnd, kX264, {"-c:a", "pcm_s16be"}}), "mov"},
      {"WebM VP8 + Vorbis", "ffmpeg", ff({kPic, kSnd, {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libvorbis"}}), "webm"},
      {"WebM VP9 + Opus", "ffmpeg", ff({kPic, kSnd, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}}), "webm"},
      {"AVI MS-MPEG-4 v3 + MP3", "ffmpeg", ff({kPic, kSnd44, {"-c:v", "msmpeg4", "-c:a", "libmp3lame"}}), "avi"},
      {"AVI MPEG-4 + PCM", "ffmpeg", ff({kPic, kSnd, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}}), "avi"},
      {"RM RealVideo 2 + AC-3", "ffmpeg", ff({kPic176, kSnd, {"-c:v", "rv20", "-c:a", "ac3"}}), "rm"},
      {"FLV H.264 + AAC", "ffmpeg", ff({kPic, kSnd44, kX264, {"-c:a", "aac"}}), "flv"},
      {"WMV 2 + WMA 2", "ffmpeg", ff({kPic, kSnd44, {"-c:v", "wmv2", "-c:a", "wmav2"}}), "wmv"},
      {"mp4mux H.264 + AAC", "gst",
       gst(GstVideo("x264enc ! h264parse ! mp4mux name=m ! filesink location=OUT ") +
           GstAudio("avenc_aac ! aacparse ! m.")),
       "mp4"},
      {"qtmux H.264 + PCM", "gst",
       gst(GstVideo("x264enc ! h264parse ! qtmux name=m ! filesink location=OUT ") + GstAudio("m.")), "mov"},
      {"matroskamux H.264 + Vorbis", "gst",
       gst(GstVideo("x264enc ! h264parse ! matroskamux name=m ! filesink location=OUT ") + GstAudio("vorbisenc ! m.")),
       "mkv"},
      {"matroskamux H.265 + FLAC", "gst",
       gst(GstVideo("x265enc ! h265parse ! matroskamux name=m ! filesink location=OUT ") + GstAudio("flacenc ! m.")),
       "mkv"},
      {"webmmux VP8 + Opus", "gst",
       gst(GstVideo("vp8enc deadline=1 ! webmmux name=m ! filesink location=OUT ") + GstAudio("opusenc ! m.")), "webm"},
      {"oggmux Theora + Vorbis", "gst",
       gst(GstVideo("theoraenc ! oggmux name=m ! filesink location=OUT ") + GstAudio("vorbisenc ! m.")), "ogv"},
      {"avimux MPEG-4 + MP3", "gst",
       gst(GstVideo("avenc_mpeg4 ! avimux name=m ! filesink location=OUT ") + GstAudio("lamemp3enc ! m.")), "avi"},
      {"mpegtsmux H.264 + AAC", "gst",
       gst(GstVideo("x264enc ! h264parse ! mpegtsmux name=m ! filesink location=OUT ") +
           GstAudio("avenc_aac ! aacparse ! m.")),
       "ts"},
      {"mpegpsmux H.264 + MP3", "gst",
       gst(GstVideo("x264enc ! h264parse ! mpegpsmux name=m ! filesink location=OUT ") +
           GstAudio("lamemp3enc ! mpegaudioparse ! m.")),
       "mpg"},
      {"flvmux H.264 + MP3", "gst",
       gst(GstVideo("x264enc ! h264parse ! flvmux name=m ! filesink location=OUT ") +
           GstAudio("audioresample ! audio/x-raw,rate=44100 ! lamemp3enc ! mpegaudioparse ! m.")),
       "flv"},
      {"asfmux WMV 2 + WMA 2", "gst",
       gst(GstVideo("avenc_wmv2 ! asfmux name=m ! filesink location=OUT ") + GstAudio("avenc_wmav2 ! m.")), "wmv"},
      {"wavenc 5.1 16-bit", "gst",
       gst(QStringLiteral("audiotestsrc num-buffers=94 samplesperbuffer=1024 ! "
                          "audio/x-raw,rate=48000,channels=6,format=S16LE,channel-mask=(bitmask)0x3f ! wavenc ! "
                          "filesink location=OUT")),
       "wav"},
  };
}

// Makes one row's file at `out`, true only if every tool it ran succeeded.
bool Make(const Row& r, const QString& out) {
  const QString maker = QLatin1String(r.maker);
  if (maker == QLatin1String("gst")) {
    QString pipeline = r.args.value(0);
    pipeline.replace(QLatin1String("OUT"), out);
    // No shell is involved: the text is split into words here, so "!" and "(bitmask)0x3f" reach
    // gst-launch unchanged.
    return Run(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + QProcess::splitCommand(pipeline));
  }
  // -nostdin keeps ffmpeg off the terminal and -y stops it asking before it overwrites. -shortest
  // and -bitexact are output options, so they follow the row's inputs and stand before the output
  // name.
  QStringList args = QStringList{"-nostdin", "-y", "-loglevel", "error"} + r.args + QStringList{"-shortest", "-bitexact"};
  if (maker == QLatin1String("mkvmerge")) {
    // The intermediate file stays beside the result, for example 15.mkv.mp4 for 15.mkv. mkvmerge
    // runs only if ffmpeg succeeded, and its exit code 1, which means warnings, counts as a
    // failure too.
    const QString mp4 = out + QStringLiteral(".mp4");
    return Run(QStringLiteral("ffmpeg"), args + QStringList{mp4}) &&
           Run(QStringLiteral("mkvmerge"), {"-q", "--disable-track-statistics-tags", "-o", out, mp4});
  }
  return Run(QStringLiteral("ffmpeg"), args + QStringList{out});
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this when the QApplication is built, so it must be set before. A platform already
  // chosen by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  // Also set before the application and the window exist, so that paths looked up through these
  // variables fall inside the temporary folder from the start.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    qputenv(v, (settings.path() + QLatin1Char('/') + QLatin1String(v)).toUtf8());
  QApplication app(argc, argv);
  QTemporaryDir temp;
  // A temporary folder goes away with its files at the end; a named one keeps them for the next
  // run.
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
  QDir().mkpath(folder);
  QStringList boxes;
  // Installed before the window, so a box at start-up can't halt the run either. Each question is
  // answered No at once.
  orv::SetMessageBoxPresenter([&boxes](QWidget*, const QString& text, const QString&, uint32_t) {
    boxes << text;
    return orv::IDNO;
  });
  if (!orv::InstallGstBackEnd()) return 1;
  orv::TORVEWin::VideoFrameSource = [](orv::IBaseFilter* renderer, int64_t* count, QImage* frame) {
    return orv::GstVideoRendererFrames(renderer, count, frame);
  };
  auto window = std::make_unique<orv::TORVEWin>(0, static_cast<uint32_t>(::getpid()));
  window->show();
  if (!Until([&] { return window->StartupDone(); }, 10000)) return 1;
  orv::SDXMediaPlayClass* p = window->Player();
  // Waits the player makes through this hook return at once.
  p->SleepFn = [](int) {};

  std::printf("| file | made by | end | pictures | sound buffers | the window said |\n|---|---|---|---|---|---|\n");
  int ended = 0, rows = 0;
  for (const Row& r : Rows()) {
    // Counted before the file is made, so names start at 01 and a row that could not be made still
    // counts in the total.
    ++rows;
    const QString file = folder + QStringLiteral("/%1.%2").arg(rows, 2, 10, QLatin1Char('0')).arg(QLatin1String(r.ext));
    if (!QFileInfo::exists(file) && !Make(r, file)) {
      std::printf("| %s | %s | not made | | | |\n", r.name, r.maker);
      std::fflush(stdout);
      continue;
    }
    // Drops what start-up or the previous row's Close said, so the last column belongs to this
    // file alone.
    boxes.clear();
    p->PlayOnFromSelStart = false;  // the end ends playback
    window->OpenMediaFile(file, false);
    // Two seconds of media: the end comes well within 20 s, or never.
    const bool end = Until([&] { return p->StateCode == 3 || p->StateCode == 0; }, 20000) && p->StateCode == 3;
    // -1 stays when there is no such renderer and prints as "-", while 0 means a renderer that
    // took nothing. Both are read before Close, while the renderers are still there.
    int64_t pictures = -1, sounds = -1;
    if (p->VideoRenderer) orv::GstVideoRendererFrames(p->VideoRenderer, &pictures, nullptr);
    if (p->AudioRenderer) orv::GstAudioRendererBuffers(p->AudioRenderer, &sounds);
    // Line breaks become single spaces, to keep the text in one table cell. The path is removed
    // before the cut to 110 characters, so a long folder name does not use them up.
    QString said = boxes.join(QLatin1Char(' ')).simplified();
    said.replace(file, QString());
    // Only StateCode 3 counts as the end. StateCode 0 also stops the wait, but gives NO, as does
    // running out of the 20 s.
    ended += end ? 1 : 0;
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.name, r.maker, end ? "yes" : "NO",
                pictures < 0 ? "-" : std::to_string(pictures).c_str(), sounds < 0 ? "-" : std::to_string(sounds).c_str(),
                said.left(110).toUtf8().constData());
    // Shows each row as it is done, even when the output goes to a pipe or a file.
    std::fflush(stdout);
    p->Close(0);
  }
  std::printf("\n%d of %d files played to their end.\n", ended, rows);
  // The window goes before the back end its player runs on, and while the QApplication still
  // exists. `p` must not be used after this.
  window.reset();
  orv::UninstallGstBackEnd();
  // Files that did not reach their end do not change the exit code; 1 is returned only when the
  // set-up fails.
  return 0;
}
