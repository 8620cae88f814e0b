// Bitrates, buffer windows and writer statistics of Windows Media streams.

#include "container/wm/WmProfiles.h"

#include "container/wm/WmFunctions.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orv {

namespace {

// The profile's first stream of the kind with the number; null when none
// (a failure while walking ends the walk).
IWMStreamConfig* FindStream(IWMProfile* profile, WORD number, bool video) {
  DWORD count = 0;
  if (!profile || FAILED(profile->GetStreamCount(&count))) return nullptr;
  for (DWORD i = 0; i < count; ++i) {
    IWMStreamConfig* c = nullptr;
    if (FAILED(profile->GetStream(i, &c)) || !c) return nullptr;
    GUID type{};
    WORD n = 0;
    // Each stream that is not returned must be released, on this failure path as well as after a
    // mismatch.
    if (FAILED(c->GetStreamType(&type)) || FAILED(c->GetStreamNumber(&n))) {
      c->Release();
      return nullptr;
    }
    // The match is handed out with its reference, so the caller has to release it.
    if (n == number && type == (video ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio)) return c;
    c->Release();
  }
  return nullptr;
}

// Assembles the value byte by byte, so p needs no alignment. The casts come before the shifts so
// that a high top byte does not shift into the sign of an int.
uint32_t Le32(const BYTE* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A video-info format block of 88 bytes or more, copied with its type.
struct VideoType {
  std::vector<uint64_t> storage;
  // Points into storage, so it is valid only as long as this object and its vector stay unchanged.
  WM_MEDIA_TYPE* type = nullptr;
  bool counts = false;
};

// Success only means that a type was read. Callers must also check counts before touching the
// format block, since other formats succeed with counts false.
HRESULT ReadVideoType(IWMStreamConfig* c, VideoType* v) {
  HRESULT hr = S_OK;
  v->type = const_cast<WM_MEDIA_TYPE*>(WmReadMediaType(c, &v->storage, &hr));
  if (!v->type) return FAILED(hr) ? hr : E_FAIL;
  // The 88 bytes cover each offset used in this file, the highest being the frame time at bytes 40
  // to 47.
  v->counts = v->type->formattype == WMFORMAT_VideoInfo && v->type->cbFormat >= 88 && v->type->pbFormat;
  return S_OK;
}

// Changes to a stream configuration reach the profile only through this call, so each setter ends
// with it.
HRESULT Reconfig(IWMProfile* profile, IWMStreamConfig* c) { return profile->ReconfigStream(c); }

// Stores the bitrate in a counting format block and writes the type back.
HRESULT StoreBitrateInFormat(IWMStreamConfig* c, DWORD bitrate) {
  VideoType v;
  HRESULT hr = ReadVideoType(c, &v);
  // A type without a counting format block is left as it is and answers success, so callers can go
  // on to Reconfig.
  if (FAILED(hr) || !v.counts) return hr;
  BYTE* f = v.type->pbFormat;
  // The bitrate field sits at bytes 32 to 35 of the video-info block, low byte first. The edit
  // happens in the local copy and takes effect on the stream with SetMediaType below.
  for (int i = 0; i < 4; ++i) f[32 + i] = BYTE(bitrate >> (8 * i));
  IWMMediaProps* props = nullptr;
  hr = c->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
  if (FAILED(hr)) return hr;
  hr = props->SetMediaType(v.type);
  props->Release();
  return hr;
}

}  // namespace

HRESULT WmProfileGetVideoBitrate(IWMProfile* profile, WORD stream, DWORD* bitrate, DWORD* frameDuration) {
  if (bitrate) *bitrate = 0;
  if (frameDuration) *frameDuration = 0;
  IWMStreamConfig* c = FindStream(profile, stream, true);
  if (!c) return E_FAIL;
  DWORD rate = 0;
  HRESULT hr = c->GetBitrate(&rate);
  VideoType v;
  if (SUCCEEDED(hr) && SUCCEEDED(ReadVideoType(c, &v)) && v.counts) {
    int64_t avg = 0;
    // Reads the 64-bit frame time from the top byte down: bytes 80 1A 06 followed by zeros give
    // 400000, which is 40 ms or 25 frames a second.
    for (int i = 7; i >= 0; --i) avg = int64_t(uint64_t(avg) << 8 | v.type->pbFormat[40 + i]);
    if (avg > 0 && frameDuration) *frameDuration = DWORD(avg);
  }
  c->Release();
  // A bitrate of 0 counts as a failure. The frame time may already be filled in by then.
  if (SUCCEEDED(hr) && rate == 0) hr = E_FAIL;
  if (bitrate) *bitrate = rate;
  return hr;
}

HRESULT WmProfileGetAudioBitrate(IWMProfile* profile, WORD stream, DWORD* bitrate) {
  if (bitrate) *bitrate = 0;
  IWMStreamConfig* c = FindStream(profile, stream, false);
  if (!c) return E_FAIL;
  DWORD rate = 0;
  HRESULT hr = c->GetBitrate(&rate);
  c->Release();
  if (SUCCEEDED(hr) && rate == 0) hr = E_FAIL;
  if (bitrate) *bitrate = rate;
  return hr;
}

void WmProfileSetVideoBitrate(IWMProfile* profile, WORD stream, DWORD bitrate) {
  IWMStreamConfig* c = FindStream(profile, stream, true);
  if (!c) return;
  DWORD previous = 0;
  // An unreadable old rate becomes 0, which switches off the peak adjustment below because no
  // difference can be formed.
  if (FAILED(c->GetBitrate(&previous))) previous = 0;
  HRESULT hr = c->SetBitrate(bitrate);
  if (SUCCEEDED(hr)) {
    VideoType v;
    hr = ReadVideoType(c, &v);
    if (SUCCEEDED(hr)) hr = StoreBitrateInFormat(c, bitrate);
  }
  // Only an increase moves the peak; lowering the bitrate leaves it alone.
  if (SUCCEEDED(hr) && previous != 0 && previous < bitrate) {
    IWMPropertyVault* vault = nullptr;
    if (SUCCEEDED(c->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault))) && vault) {
      int32_t vbr = 0, peak = 0;
      if (SUCCEEDED(WmVaultGetDword(vault, u"_VBRENABLED", &vbr)) && vbr &&
          SUCCEEDED(WmVaultGetDword(vault, u"_RMAX", &peak)) && peak) {
        // Shifts the peak by the same amount as the bitrate, keeping the distance between them:
        // from 1000000 to 1500000, a peak of 2000000 becomes 2500000.
        const uint32_t raised = uint32_t(peak) + (bitrate - previous);
        WmVaultSetDword(vault, u"_RMAX", WMT_TYPE_DWORD, &raised);
      }
      vault->Release();
    }
  }
  // Comes last, after the bitrate, format block and peak are set on the configuration. If an
  // earlier step failed, the profile keeps its old stream.
  if (SUCCEEDED(hr)) Reconfig(profile, c);
  c->Release();
}

void WmProfileSetAudioBitrate(IWMProfile* profile, WORD stream, DWORD bitrate) {
  IWMStreamConfig* c = FindStream(profile, stream, false);
  if (!c) return;
  if (SUCCEEDED(c->SetBitrate(bitrate))) Reconfig(profile, c);
  c->Release();
}

HRESULT WmSuggestVideoBitrate(IWMProfile* profile, WORD stream, DWORD* bitrate) {
  DWORD rate = 32073;
  // Stored before the first check, so callers that ignore the result still get a usable rate.
  if (bitrate) *bitrate = rate;
  if (!profile) return E_FAIL;
  IWMStreamConfig* c = FindStream(profile, stream, true);
  if (!c) return E_FAIL;
  HRESULT hr = c->GetBitrate(&rate);
  if (FAILED(hr)) rate = 0;
  if (rate < 32000) rate = 32073;
  VideoType v;
  if (SUCCEEDED(ReadVideoType(c, &v)) && v.counts) {
    const BYTE* f = v.type->pbFormat;
    // The first 16 bytes are a rectangle of four signed numbers. They are widened to 64 bits
    // before subtracting, and the absolute value below accepts flipped edges.
    const int64_t left = int32_t(Le32(f)), top = int32_t(Le32(f + 4)), right = int32_t(Le32(f + 8)),
                  bottom = int32_t(Le32(f + 12));
    const int64_t area = std::llabs((right - left) * (bottom - top));
    if (area > 100) {
      // Asks for 1000 bits per second for each full 1500 pixels: 640 x 480 is 307200 pixels, which
      // gives 204 and so 204073 in the end. A current rate of at least 204000 is kept unchanged.
      const uint64_t wanted = uint64_t(area / 1500) * 1000;
      if (rate < wanted && wanted + 73 <= 0xFFFFFFFFull) rate = DWORD(wanted + 73);
    }
  }
  c->Release();
  if (bitrate) *bitrate = rate;
  return S_OK;
}

void WmProfileFixVideoBitrate(IWMProfile* profile, WORD stream) {
  DWORD rate = 0, frameDuration = 0;
  if (FAILED(WmProfileGetVideoBitrate(profile, stream, &rate, &frameDuration))) return;
  // Rates made by WmSuggestVideoBitrate end in 73, so this test recognises one and does not
  // replace it on a later call. A stream with a known frame time is left alone too.
  if (frameDuration != 0 || rate % 1000 == 73) return;
  DWORD suggested = 0;
  WmSuggestVideoBitrate(profile, stream, &suggested);
  WmProfileSetVideoBitrate(profile, stream, suggested);
}

namespace {

// Answers the result of reading the rate; the setters return nothing, so a failed raise is not
// reported. With a minimum of 96000, a rate of 64000 is raised and 128000 stays. A minimum of 0
// changes nothing.
HRESULT Raise(IWMProfile* profile, WORD stream, DWORD minimum, bool video) {
  if (!profile) return E_FAIL;
  DWORD rate = 0, frame = 0;
  const HRESULT hr = video ? WmProfileGetVideoBitrate(profile, stream, &rate, &frame)
                           : WmProfileGetAudioBitrate(profile, stream, &rate);
  if (FAILED(hr)) return hr;
  if (minimum != 0 && rate < minimum) {
    if (video) {
      WmProfileSetVideoBitrate(profile, stream, minimum);
    } else {
      WmProfileSetAudioBitrate(profile, stream, minimum);
    }
  }
  return hr;
}

}  // namespace

HRESULT WmProfileRaiseVideoBitrate(IWMProfile* profile, WORD stream, DWORD minimum) {
  return Raise(profile, stream, minimum, true);
}

HRESULT WmProfileRaiseAudioBitrate(IWMProfile* profile, WORD stream, DWORD minimum) {
  return Raise(profile, stream, minimum, false);
}

void WmProfileFixLowBitrates(IWMProfile* profile) {
  DWORD count = 0;
  if (!profile || FAILED(profile->GetStreamCount(&count))) return;
  for (DWORD i = 0; i < count; ++i) {
    IWMStreamConfig* c = nullptr;
    if (FAILED(profile->GetStream(i, &c)) || !c) return;
    GUID type{};
    WORD number = 0;
    DWORD rate = 0, window = 0;
    // Stops at the first failed read. Streams of other kinds are read as well, so a failure there
    // ends the walk too, although their settings are not changed.
    bool ok = SUCCEEDED(c->GetStreamType(&type)) && SUCCEEDED(c->GetStreamNumber(&number)) &&
              SUCCEEDED(c->GetBitrate(&rate)) && SUCCEEDED(c->GetBufferWindow(&window));
    const bool video = type == WMMEDIATYPE_Video, audio = type == WMMEDIATYPE_Audio;
    if (ok && window < 1000 && (video || audio)) {
      // Buffer windows are in milliseconds. This is written to the profile separately, before the
      // bitrate step looks the stream up again by its number.
      ok = SUCCEEDED(c->SetBufferWindow(video ? 5000 : 1500)) && SUCCEEDED(Reconfig(profile, c));
    }
    if (ok && rate < 1000 && (video || audio)) {
      DWORD wanted = 8073;
      if (video) WmSuggestVideoBitrate(profile, number, &wanted);
      // For video the rate must go into both the configuration and its format block, as in
      // WmProfileSetVideoBitrate, or the two would disagree.
      ok = SUCCEEDED(c->SetBitrate(wanted)) && (!video || SUCCEEDED(StoreBitrateInFormat(c, wanted))) &&
           SUCCEEDED(Reconfig(profile, c));
    }
    c->Release();
    // A failure ends the walk; streams already handled keep their new settings.
    if (!ok) return;
  }
}

HRESULT WmWriterGetStreamDrops(IWMWriterAdvanced* writer, WORD stream, QWORD* droppedBytes, QWORD* droppedSamples) {
  if (!writer || !droppedBytes || !droppedSamples) return E_FAIL;
  *droppedBytes = *droppedSamples = 0;
  WM_WRITER_STATISTICS st{};
  const HRESULT hr = writer->GetStatistics(stream, &st);
  if (FAILED(hr)) return hr;
  *droppedBytes = st.qwDroppedByteCount;
  *droppedSamples = st.qwDroppedSampleCount;
  return hr;
}

HRESULT WmWriterGetDroppedStats(IWMWriterAdvanced* writer, WORD videoStream, QWORD* videoDroppedBytes,
                                QWORD* videoDroppedSamples, WORD audioStream, QWORD* audioDroppedBytes,
                                QWORD* audioDroppedSamples) {
  const HRESULT hr = WmWriterGetStreamDrops(writer, videoStream, videoDroppedBytes, videoDroppedSamples);
  // When the video stream fails, the audio outputs are not touched, not even zeroed.
  if (FAILED(hr)) return hr;
  return WmWriterGetStreamDrops(writer, audioStream, audioDroppedBytes, audioDroppedSamples);
}

HRESULT WmWriterGetExpectedBitrate(IWMWriterAdvanced* writer, WORD stream, DWORD* bitrate) {
  if (!writer || !bitrate) return E_FAIL;
  *bitrate = 0;
  WM_WRITER_STATISTICS st{};
  const HRESULT hr = writer->GetStatistics(stream, &st);
  if (SUCCEEDED(hr)) *bitrate = st.dwExpectedBitrate;
  return hr;
}

int WmComputeNextPassBitrates(IWMWriterAdvanced* writer, DWORD writtenSeconds, bool corruptDataMet, WORD videoStream,
                              DWORD* nextVideo, DWORD currentVideo, WORD audioStream, DWORD* nextAudio,
                              DWORD currentAudio) {
  // The upper limits keep current + current / 2 below within 32 bits.
  if (!writer || !nextVideo || !nextAudio || currentVideo >= 0x32000000u || currentAudio >= 0x5000000u) return 0;
  // Rates kept in unsigned 32 bits, as the writer's own arithmetic does.
  const auto propose = [&](WORD stream, DWORD* next, DWORD current, uint32_t margin) {
    if (stream == 0) return;
    QWORD bytes = 0, samples = 0;
    // A stream that dropped no bytes makes no proposal, so its next rate stays as the caller
    // passed it.
    if (FAILED(WmWriterGetStreamDrops(writer, stream, &bytes, &samples)) || bytes == 0) return;
    DWORD expected = 0;
    // The result can be ignored because a failed read leaves expected at 0.
    WmWriterGetExpectedBitrate(writer, stream, &expected);
    const uint32_t bits = uint32_t(bytes * 8);
    uint32_t divisor = uint32_t(samples);
    // Divides by the smaller of the written seconds and the dropped samples, using the samples
    // alone when the seconds are 0, and never by 0.
    if (writtenSeconds != 0 && writtenSeconds < divisor) divisor = writtenSeconds;
    if (divisor == 0) divisor = 1;
    uint32_t rate = bits / divisor + expected + margin;
    const uint32_t part = corruptDataMet ? 2 : 5;
    rate = std::max(rate, expected + expected / part);
    // Example: 1000000 bytes in 200 samples over 100 s, expected 500000 and margin 50000 give
    // 80000 + 500000 + 50000 = 630000. A current rate of 700000 lifts that to 840000, or to
    // 1050000 after corrupt data.
    rate = std::max(rate, current + current / part);
    // The value passed in acts as a floor, so a proposal can only raise it.
    if (rate > *next) *next = rate;
  };
  propose(videoStream, nextVideo, currentVideo, 50000);
  propose(audioStream, nextAudio, currentAudio, 10000);
  if (*nextVideo == 0 && *nextAudio == 0) return 0;
  // Once one stream has a next rate, the other falls back to its current one, so the caller can
  // use both together.
  if (*nextVideo == 0) *nextVideo = currentVideo;
  if (*nextAudio == 0) *nextAudio = currentAudio;
  return 1;
}

}  // namespace orv
