#pragma once
// The scripted graph the player tests build on: scripted splitters, decoders
// and renderers under the class ids of the roles the player knows, a recorder
// of the player's owner notices, waits and message boxes, and tiny media files
// whose container the player detects.

#include <QLabel>
#include <QString>
#include <QStringList>
#include <memory>
#include <ostream>

#include "foundation/MessageBoxes.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/RendererFrame.h"
#include "platform/dshow/ScriptedGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

// Readable test messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace orv::test {

inline CLSID ClsidOf(const char* text) {
  CLSID c{};
  GuidFromString(text, &c);
  return c;
}

inline MediaTypeList VideoOut(const GUID& subtype, int w, int h, bool info2 = true) {
  VideoTypeParams p;
  p.subtype = subtype;
  p.width = w;
  p.height = h;
  p.avgTimePerFrame = 400000;
  p.compression = subtype.Data1;
  AM_MEDIA_TYPE mt{};
  if (info2) BuildVideoInfo2Type(p, &mt);
  else BuildVideoInfoType(p, &mt);
  MediaTypeList l;
  l.Add(mt);
  FreeMediaType(mt);
  return l;
}

inline MediaTypeList AudioOut(uint16_t tag, int channels = 2) {
  AudioTypeParams p;
  p.subtype = FourCCGuid(tag);
  p.formatTag = tag;
  p.channels = static_cast<uint16_t>(channels);
  p.samplesPerSec = 48000;
  p.bitsPerSample = tag == 1 ? 16 : 0;
  p.blockAlign = 4;
  AM_MEDIA_TYPE mt{};
  BuildWaveFormatType(p, &mt);
  MediaTypeList l;
  l.Add(mt);
  FreeMediaType(mt);
  return l;
}

inline MediaTypeList Plain(const GUID& major, const GUID& sub = GUID_NULL) {
  AM_MEDIA_TYPE mt{};
  BuildPlainType(major, sub, &mt);
  MediaTypeList l;
  l.Add(mt);
  return l;
}

inline ScriptedPinSpec PinSpec(const QString& name, PIN_DIRECTION dir, const MediaTypeList& types) {
  ScriptedPinSpec p;
  p.name = name;
  p.dir = dir;
  p.types = types;
  return p;
}

inline const GUID kVideoH264 = FourCCGuid(MakeFourCC('H', '2', '6', '4'));
inline const CLSID kDefaultAudioRenderer{0x5C0A0D10, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline const CLSID kOtherVideoDecoder{0x5C0A0D11, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// The class id of renderer code 4099.
inline const char* const kPlainRendererClsid = "{6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50}";
inline const char* const kOtherVideoDecoderText = "{5C0A0D11-0001-0002-0102-030405060708}";

// A splitter script: an input for the file source's byte stream and the streams it exposes.
inline ScriptedFilterSpec SplitterSpec(const char* clsid, const QString& name, std::vector<ScriptedPinSpec> streams) {
  ScriptedFilterSpec s;
  s.clsid = ClsidOf(clsid);
  s.name = name;
  s.merit = MERIT_NORMAL;
  s.inputTypes = {RegFilterMediaType{MEDIATYPE_Stream, GUID_NULL}};
  s.pins = {PinSpec(QStringLiteral("In"), PINDIR_INPUT, Plain(MEDIATYPE_Stream))};
  s.outputsOnConnect = std::move(streams);
  return s;
}

inline std::vector<ScriptedPinSpec> H264AacStreams(int w = 320, int h = 240) {
  return {PinSpec(QStringLiteral("Video"), PINDIR_OUTPUT, VideoOut(kVideoH264, w, h)),
          PinSpec(QStringLiteral("Audio"), PINDIR_OUTPUT, AudioOut(0x00FF))};
}

inline ScriptedFilterSpec DecoderSpec(const CLSID& clsid, const QString& name, const GUID& major,
                                      const MediaTypeList& out) {
  ScriptedFilterSpec s;
  s.clsid = clsid;
  s.name = name;
  s.merit = MERIT_NORMAL;
  s.inputTypes = {RegFilterMediaType{major, GUID_NULL}};
  s.pins = {PinSpec(QStringLiteral("In"), PINDIR_INPUT, Plain(major)), PinSpec(QStringLiteral("Out"), PINDIR_OUTPUT, out)};
  return s;
}

// The usual filters of a test: both LAV-role splitters of the file-source
// route, both decoders, the video renderer and a default audio renderer.
inline void RegisterUsualFilters() {
  RegisterScriptedFilter(SplitterSpec(PlayerClsid::LavSplitter, QStringLiteral("LAV Splitter"), H264AacStreams()));
  ScriptedFilterSpec haali = SplitterSpec(PlayerClsid::HaaliSplitter, QStringLiteral("Haali Media Splitter"), H264AacStreams());
  haali.merit = MERIT_UNLIKELY;
  RegisterScriptedFilter(haali);
  RegisterScriptedFilter(DecoderSpec(ClsidOf(PlayerClsid::LavVideoDecoder), QStringLiteral("LAV Video Decoder"),
                                     MEDIATYPE_Video, Plain(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)));
  RegisterScriptedFilter(DecoderSpec(ClsidOf(PlayerClsid::LavAudioDecoder), QStringLiteral("LAV Audio Decoder"),
                                     MEDIATYPE_Audio, Plain(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)));
  ScriptedFilterSpec other = DecoderSpec(kOtherVideoDecoder, QStringLiteral("Other Video Decoder"), MEDIATYPE_Video,
                                         Plain(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
  other.merit = MERIT_DO_NOT_USE;
  RegisterScriptedFilter(other);
  // The renderer the graph picks by itself (renderer code 4096), and the
  // same renderer under the class id of code 4099, which the player adds.
  ScriptedFilterSpec vr;
  vr.clsid = ClsidOf(PlayerClsid::VideoRenderer);
  vr.name = QStringLiteral("Video Renderer");
  vr.merit = MERIT_PREFERRED;
  vr.inputTypes = {RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}};
  vr.pins = {PinSpec(QStringLiteral("In"), PINDIR_INPUT, Plain(MEDIATYPE_Video, MEDIASUBTYPE_RGB32))};
  RegisterScriptedFilter(vr);
  vr.clsid = ClsidOf(kPlainRendererClsid);
  vr.merit = MERIT_DO_NOT_USE;
  RegisterScriptedFilter(vr);
  ScriptedFilterSpec ar;
  ar.clsid = kDefaultAudioRenderer;
  ar.name = QStringLiteral("Default Audio Renderer");
  ar.merit = MERIT_PREFERRED;
  ar.inputTypes = {RegFilterMediaType{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
  ar.pins = {PinSpec(QStringLiteral("In"), PINDIR_INPUT, Plain(MEDIATYPE_Audio, MEDIASUBTYPE_PCM))};
  RegisterScriptedFilter(ar);
}

inline void UnregisterUsualFilters() {
  for (const char* c : {PlayerClsid::LavSplitter, PlayerClsid::HaaliSplitter, PlayerClsid::LavVideoDecoder,
                        PlayerClsid::LavAudioDecoder, PlayerClsid::VideoRenderer, PlayerClsid::AviSplitter,
                        PlayerClsid::AsfReader, PlayerClsid::RateLimitedVideoDecoder})
    UnregisterScriptedFilter(ClsidOf(c));
  UnregisterScriptedFilter(kDefaultAudioRenderer);
  UnregisterScriptedFilter(ClsidOf(kPlainRendererClsid));
  UnregisterScriptedFilter(kOtherVideoDecoder);
}

// Records what a player tells its owner, the waits it makes and the boxes it shows.
class PlayerRecorder {
 public:
  explicit PlayerRecorder(SDXMediaPlayClass& p) {
    p.OnStateChange = [this](SDXMediaPlayClass*, int32_t c) { log << QStringLiteral("state %1").arg(c); };
    p.OnSelectionChange = [this](SDXMediaPlayClass*) { log << QStringLiteral("selection"); };
    p.OnAspectNotice = [this](SDXMediaPlayClass*, int32_t x, int32_t y) { log << QStringLiteral("aspect %1 %2").arg(x).arg(y); };
    p.OnProcAmpState = [this](SDXMediaPlayClass*, int32_t s) { log << QStringLiteral("procamp %1").arg(s); };
    p.OnPlayEnded = [this](SDXMediaPlayClass*) { log << QStringLiteral("ended"); };
    p.OnReopened = [this](SDXMediaPlayClass*) { log << QStringLiteral("reopened"); };
    p.OnSeeked = [this](SDXMediaPlayClass*) { log << QStringLiteral("seeked"); };
    p.SleepFn = [this](int ms) { log << QStringLiteral("wait %1").arg(ms); };
    previous_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString& caption, uint32_t flags) {
      boxes << QStringLiteral("[%1|%2] %3").arg(caption).arg(flags, 0, 16).arg(text);
      return IDNO;
    });
  }
  ~PlayerRecorder() { SetMessageBoxPresenter(previous_); }
  QStringList take() {
    QStringList l = log;
    log.clear();
    return l;
  }
  QStringList log;
  QStringList boxes;

 private:
  MessageBoxPresenter previous_;
};

// Tiny media files; the scripted filters do not read them, the player detects their container.
inline QString Mp4File() {
  return QString::fromStdString(MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.2", "-c:v", "mpeg4", "-f", "mp4"}, "mp4"));
}
inline QString MpegPsFile() {
  return QString::fromStdString(MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2", "-c:v", "mpeg2video", "-f", "vob"}, "mpg"));
}
inline QString AviFile() {
  return QString::fromStdString(MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.2", "-c:v", "mpeg4", "-f", "avi"}, "avi"));
}
inline QString AsfFile() {
  return QString::fromStdString(MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.2", "-c:v", "wmv2", "-f", "asf"}, "wmv"));
}

// A pinless renderer stand-in that answers for the picture it shows; tests
// give it the picture and its time.
class RendererFrameStub : public CBaseFilter, public IRendererFrame {
 public:
  RendererFrameStub() : CBaseFilter(nullptr, &lock_, ClsidOf(kPlainRendererClsid)) {}
  ORV_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IRendererFrame) {
      *out = static_cast<IRendererFrame*>(this);
      AddRef();
      return S_OK;
    }
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

 private:
  CCritSec lock_;
};

}  // namespace orv::test
