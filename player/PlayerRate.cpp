// The playback rate: what the graph is set to, what the owner asked for, the
// filters that cannot play a rate, and silencing audio at rates that play none.

#include "platform/dshow/GraphManager.h"
#include "player/PlayerControlMath.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

QString RateText(double rate) { return QStringLiteral("x") + QString::number(rate + 0.0001, 'f', 1); }

}  // namespace

bool SDXMediaPlayClass::CanSeekForward() {
  uint32_t caps = 0;
  return MediaSeeking && SUCCEEDED(MediaSeeking->GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekForwards);
}

bool SDXMediaPlayClass::SetGraphRate(double rate) {
  const int32_t p = RatePercentOf(rate);
  // The tempo filter follows the graph: a lower rate reaches it before the
  // graph's, a higher one after.
  const bool slower = p <= RatePercent;
  if (slower) SetAudioFilterRate(rate);
  bool ok = MediaPosition && SUCCEEDED(MediaPosition->put_Rate(rate));
  if (!ok && MediaSeeking) ok = SUCCEEDED(MediaSeeking->SetRate(rate));
  if (!slower) SetAudioFilterRate(rate);
  RatePercent = p;
  return ok;
}

bool SDXMediaPlayClass::ApplyRate(bool restartAudio, int32_t* refused) {
  if (refused) *refused = 0;
  if (!CanSeekForward()) return false;
  int32_t p = RatePercentOf(Rate);
  const int32_t asked = p;
  if (StateCode != 0) {
    ProbeAudioConnection();
    // A filter that cannot play the rate: refused once per file to a caller
    // that can re-open the file with other filters, else played at what it can.
    auto listLong = [this](FormatKey key) { return FilterChoice && FilterChoice->CandidateCount(key) > 2; };
    const bool mayRefuse = refused && RateWarningShown == 0;
    auto refuse = [&] {
      *refused = 1;
      RateWarningShown = 1;
      return false;
    };
    const int32_t m = RatePercentOf(MaxRate);
    if (UsesAsfReader && p != 100) {
      if (mayRefuse && listLong(FormatKey::SplitterASF)) return refuse();
      Rate = 1.0f;
      p = 100;
    }
    if (SplitterClsidInUse == QLatin1String(PlayerClsid::AviSplitter) && p > m && mayRefuse &&
        listLong(FormatKey::SplitterAVI))
      return refuse();
    if (VideoDecoderClsidInUse == QLatin1String(PlayerClsid::RateLimitedVideoDecoder) && p > 100) {
      if (mayRefuse) return refuse();
      Rate = 1.0f;
      p = 100;
    }
    if (AudioDecoderClsidInUse == QLatin1String(PlayerClsid::WmAudioDmo) && p > m && mayRefuse &&
        listLong(FormatKey::AudioWMA))
      return refuse();
  }
  RateRequest request;
  request.rate = Rate;
  request.maxRate = MaxRate;
  request.keepAudioRenderer = KeepAudioRenderer;
  request.audioPassThrough = AudioPassThrough != 0;
  request.hasVideo = VideoRenderer || VideoDecoder;
  const RateDecision d = DecideRate(request);
  Rate = static_cast<float>(d.rate);
  if (d.silence) {
    if (KeepAudioRenderer) {
      const bool muted = Muted;
      Muted = true;
      ApplyVolume();
      Muted = muted;
    } else {
      RemoveAudioRenderer(restartAudio);
    }
  }
  const bool ok = SetGraphRate(Rate);
  if (ok && OnSetSkipRate) OnSetSkipRate(this, 0, Rate);
  RestoreRatePercent = RatePercent;
  TargetRate = Rate;
  // A silenced rate keeps the volume it was muted to above; otherwise the
  // renderer comes back with its volume, muted past the audio's limit.
  if (!d.silence && !Muted) {
    RestoreAudioRenderer(restartAudio);
    const bool muted = Muted;
    if (asked > RatePercentOf(MaxRate)) Muted = true;
    ApplyVolume();
    Muted = muted;
  }
  // With the renderer's statistics on screen, a rate change takes the
  // display's present text away first.
  if (PresenterStats && Osd) Osd->Hide(false);
  if (refused) ShowOsdText(RateText(Rate), 2, FullScreenWanted ? 0 : 2000);
  return ok;
}

bool SDXMediaPlayClass::RestoreRate(bool pausing) {
  double x = RestoreRatePercent / 100.0;
  if (pausing) {
    if (QuietStateChange || RatePercent <= 100) return true;
    x = 1.0;
  } else if (RatePercent != 100 || RestoreRatePercent == 100) {
    return true;
  }
  if (RendererInUse == 4112) {
    if (OnSetSkipRate) OnSetSkipRate(this, 1, static_cast<float>(x));
    return true;
  }
  if (!SetGraphRate(x)) return false;
  if (OnSetSkipRate) OnSetSkipRate(this, 1, static_cast<float>(x));
  return true;
}

void SDXMediaPlayClass::ApplyRateCapped(bool fromSkip, double rate) {
  if (!IsPlaying()) return;
  const double x = std::min(rate, static_cast<double>(TargetRate));
  const bool show = !(fromSkip && x + 0.0001 < TargetRate);
  SetGraphRate(x);
  RestoreRatePercent = RatePercent;
  if (show) ShowOsdText(RateText(x), 2, 0);
}

void SDXMediaPlayClass::ReapplyTargetRate() {
  if (IsPlaying()) {
    if (RatePercent / 100.0 + 0.0001 < TargetRate) ApplyRateCapped(true, TargetRate);
    return;
  }
  RestoreRatePercent = RatePercentOf(TargetRate);
  if (RatePercent == 100) {
    if (TargetRate > 1.0001) ShowOsdText(RateText(TargetRate), 2, 0);
  } else if (RatePercent / 100.0 + 0.0001 < TargetRate) {
    SetGraphRate(TargetRate);
    RestoreRatePercent = RatePercent;
    ShowOsdText(RateText(TargetRate), 2, 0);
  }
}

void SDXMediaPlayClass::ShowRateOsd() {
  if (StateCode == 0 || SplitterClsidInUse != QLatin1String(PlayerClsid::LavSplitter)) return;
  if (!OnSkipNeeded || !OnSkipNeeded(this, TargetRate)) return;
  if (IsPlaying()) {
    Pause(true);
    Play();
  }
  ShowOsdText(RateText(TargetRate) + QStringLiteral(" Skip frames"), 2, 0);
}

}  // namespace orv
