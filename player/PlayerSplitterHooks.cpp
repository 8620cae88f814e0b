/*
 * Decides when fast playback gets keyframes only, and keeps the switches for it in the one object
 * SplitterSkip() returns. InstallLavHooks clears them after an open and sets the stream modes,
 * SetLavSkipRate follows each rate, and UpdateLavHooks starts delivery if splitter, options and
 * decoder allow it. SkipActive means delivery is on now; SkipArmed remembers it while the rate is
 * back at normal for a pause. ApplyLavSkipOptions changes the options during playback and makes
 * the player take up the new state.
 */
#include "player/PlayerSplitterHooks.h"

#include <cmath>

#include "platform/dshow/SplitterSkip.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// Rate bands: A above 1.499 up to 3.99, B up to 19.99, C above.
enum Band { kBandNone, kBandA, kBandB, kBandC };
// Rate 2 falls in band A, 8 in band B and 32 in band C.
Band BandOf(double rate) {
  if (rate <= 1.499) return kBandNone;
  if (rate <= 3.99) return kBandA;
  if (rate <= 19.99) return kBandB;
  return kBandC;
}

// False for a null player, so callers test this before they read any player field.
bool OpenThroughOurSplitter(const SDXMediaPlayClass* p) {
  return p && p->StateCode != 0 && p->SplitterClsidInUse == QLatin1String(PlayerClsid::LavSplitter);
}

}  // namespace

// Only stores: the key spacing and the running playback stay as they are until another call
// updates them.
void SetLavSkipOptions(int32_t alwaysSkipFrame20, int32_t alwaysSkipFrame4, int32_t allowFrameSkip4,
                       int32_t allowFrameSkip2, int32_t skipFrameKeyItvType) {
  SplitterSkipSwitches& s = SplitterSkip();
  s.AlwaysSkipFrame20 = alwaysSkipFrame20;
  s.AlwaysSkipFrame4 = alwaysSkipFrame4;
  s.AllowFrameSkip4 = allowFrameSkip4;
  s.AllowFrameSkip2 = allowFrameSkip2;
  s.SkipFrameKeyItvType = skipFrameKeyItvType;
}

void ComputeKeySpacing(SDXMediaPlayClass* player, float rate) {
  SplitterSkipSwitches& s = SplitterSkip();
  // A rate of zero or below keeps the last percentage. The addend rescues values that lie just
  // under a whole number: 2.3f gives 229.999995 and still becomes 230.
  if (rate > 0.0001f) s.HookRatePercent = static_cast<int32_t>(std::trunc(rate * 100.0 + 0.0001));
  const int32_t w = player ? player->SourceWidth : 0, h = player ? player->SourceHeight : 0;
  // The spacing is computed in milliseconds and kept in microseconds. Without a player the picture
  // size goes in as 0x0.
  s.KeySpacingUs = KeySpacingMs(s.HookRatePercent, s.SkipFrameKeyItvType, w, h, s.PsTsMode != 0, s.Mpeg1Mode != 0) * 1000;
}

void SetLavSkipInterval(SDXMediaPlayClass* player, int32_t itvType) {
  SplitterSkipSwitches& s = SplitterSkip();
  // The exchange stores the new type and returns the old one, so an unchanged type costs no new
  // computation.
  if (s.SkipFrameKeyItvType.exchange(itvType) == itvType) return;
  ComputeKeySpacing(player, s.HookRatePercent / 100.0f);
}

void ResetLavHookState() {
  SplitterSkip().SkipActive = 0;
  SplitterSkip().SkipArmed = 0;
}

void SetLavSkipRate(SDXMediaPlayClass* player, int32_t keepState, float rate) {
  SplitterSkipSwitches& s = SplitterSkip();
  ComputeKeySpacing(player, rate);
  if (rate <= 1.499f) {
    s.SkipActive = 0;
    // With keepState the armed flag survives the drop to normal speed, so the way back can restore
    // delivery.
    if (!keepState) s.SkipArmed = s.SkipCount = 0;
    return;
  }
  if (keepState) {
    // Playing at 8 with delivery on, a pause at 1.0 leaves SkipActive 0 and SkipArmed 1; the
    // return to 8 with keepState sets SkipActive to 1 again. Without keepState everything is
    // cleared, and UpdateLavHooks has to start delivery anew.
    s.SkipActive = s.SkipArmed.load();
  } else {
    s.SkipActive = s.SkipArmed = s.SkipCount = 0;
  }
  ResetKeyWindows();
}

void InstallLavHooks(SDXMediaPlayClass* player) {
  SplitterSkipSwitches& s = SplitterSkip();
  // Must be read before the reset below clears it.
  const bool readWasActive = s.ReadHookActive != 0;
  s.ContextCheckPending = 1;
  s.StartFixPending = 1;
  s.ReadHookActive = s.SkipActive = s.SkipArmed = s.SkipCount = s.PsTsMode = s.Mpeg1Mode = 0;
  s.SeekHookActive = 0;
  if (!OpenThroughOurSplitter(player)) return;
  // Both modes go in before SetLavSkipRate, because the key spacing computed there depends on
  // them.
  s.PsTsMode = player->ContainerKind == 3 || player->ContainerKind == 8;
  s.Mpeg1Mode = player->VideoSubtypeKind == 6;
  SetLavSkipRate(player, 0, player->Rate);
  // Our splitter needs no patching: the keyframe search goes on for program
  // and transport streams, the read filter stays on once it was switched on.
  if (s.PsTsMode) s.SeekHookActive = 1;
  if (readWasActive) s.ReadHookActive = 1;
  player->ShowRateOsd();
}

bool LavSkipDecoderSupported(SDXMediaPlayClass* player) {
  if (!player) return false;
  const QString& d = player->VideoDecoderClsidInUse;
  // This decoder is accepted for every video type; the others only for the types listed below.
  if (d == QLatin1String(PlayerClsid::LavVideoDecoder)) return true;
  auto is = [&d](std::initializer_list<const char*> list) {
    for (const char* c : list)
      if (d == QLatin1String(c)) return true;
    return false;
  };
  switch (player->VideoSubtypeKind) {
    case 10:
      return is({"{658C5E1C-58E1-43CA-9D10-13735D465576}"});
    case 2:
    case 3:
      return is({"{2A11BAE2-FE6E-4249-864B-9E9ED6E8DBC2}", "{64697678-0000-0010-8000-00AA00389B71}"});
    case 4:
    case 5:
      return is({"{82D353DF-90BD-4382-8BC2-3F6192B76E34}"});
    case 6:
      return is({"{FEB50740-7BEF-11CE-9BD9-0000E202599C}", "{39F498AF-1A09-4275-B193-673B0BA3D478}"});
    case 7:
      return is({"{39F498AF-1A09-4275-B193-673B0BA3D478}", "{9BC1B781-85E3-11D2-98D0-0080C84E9C39}"});
    case 8:
      return true;
    default:
      return false;
  }
}

// Returns false when splitter, container, rate band or options rule delivery out. The out values
// may be null and are set before the first return.
bool UpdateLavHooks(SDXMediaPlayClass* player, bool resetCountOnly, bool* outStarted, bool* outWasActive, float rate) {
  SplitterSkipSwitches& s = SplitterSkip();
  if (outWasActive) *outWasActive = s.SkipActive != 0;
  if (outStarted) *outStarted = false;
  if (!OpenThroughOurSplitter(player) || player->ContainerKind == 4 || player->ContainerKind == 5) return false;
  switch (BandOf(rate)) {
    case kBandA:
      if (!s.AllowFrameSkip2) return false;
      break;
    case kBandB:
      if (!s.AlwaysSkipFrame4 && !s.AllowFrameSkip4) return false;
      break;
    case kBandC:
      if (!s.AlwaysSkipFrame20) return false;
      break;
    default:
      return false;
  }
  // Restarts the count without starting delivery and without asking about the decoder.
  if (resetCountOnly) {
    s.SkipCount = 0;
    return true;
  }
  // The decoder is checked only at the start; delivery already running is not questioned again.
  if (!s.SkipActive && !LavSkipDecoderSupported(player)) return false;
  s.ReadHookActive = 1;
  // A context check still pending does not hold back the start; only a finished one with a bad
  // result does. ReadHookActive stays set even then.
  if (!s.ContextCheckPending && !s.ContextOk) return false;
  if (outStarted) *outStarted = true;
  // The start sets the count to 1, so the next call returns true at 2 and the one after it false
  // at 3. Delivery itself stays on.
  if (s.SkipActive) return ++s.SkipCount < 3;
  s.SkipActive = s.SkipArmed = s.SkipCount = 1;
  ResetKeyWindows();
  return true;
}

bool LavSkipNeeded(SDXMediaPlayClass* player, float rate) {
  SplitterSkipSwitches& s = SplitterSkip();
  const Band band = BandOf(rate);
  // Band A has no option that forces skipping, so it is never needed there. The two Allow options
  // do not count here either.
  if (band == kBandNone || band == kBandA) return false;
  if (band == kBandB && !s.AlwaysSkipFrame4) return false;
  if (band == kBandC && !s.AlwaysSkipFrame20) return false;
  if (s.SkipActive || s.SkipArmed) return true;
  // Asking can change the state: this call starts delivery if it is not on yet.
  return UpdateLavHooks(player, false, nullptr, nullptr, rate);
}

void GetLavSkipState(SDXMediaPlayClass*, bool* outActive, bool* outArmed) {
  if (outActive) *outActive = SplitterSkip().SkipActive != 0;
  if (outArmed) *outArmed = SplitterSkip().SkipArmed != 0;
}

void GetLavHookState(int32_t* record, int32_t count) {
  if (!record) return;
  SplitterSkipSwitches& s = SplitterSkip();
  std::atomic<int32_t>* fields[7] = {&s.SkipActive, &s.SkipArmed, &s.SkipCount, &s.HookRatePercent,
                                     &s.KeySpacingUs, &s.PsTsMode, &s.Mpeg1Mode};
  // At most seven values are copied; entries of a longer record stay untouched, and a count of
  // zero or less copies none.
  for (int32_t i = 0; i < count && i < 7; ++i) record[i] = fields[i]->load();
}

void SetLavHookState(const int32_t* record, int32_t count) {
  if (!record) return;
  SplitterSkipSwitches& s = SplitterSkip();
  // The order must match GetLavHookState, or a saved record would go back into the wrong switches.
  std::atomic<int32_t>* fields[7] = {&s.SkipActive, &s.SkipArmed, &s.SkipCount, &s.HookRatePercent,
                                     &s.KeySpacingUs, &s.PsTsMode, &s.Mpeg1Mode};
  for (int32_t i = 0; i < count && i < 7; ++i) fields[i]->store(record[i]);
  ResetKeyWindows();
}

void LavHookIdle() {}

void ApplyLavSkipOptions(SDXMediaPlayClass* player, int32_t alwaysSkipFrame20, int32_t alwaysSkipFrame4,
                         int32_t allowFrameSkip4, int32_t allowFrameSkip2) {
  SplitterSkipSwitches& s = SplitterSkip();
  // Each exchange stores the new value and tells whether it differs from the old one. The steps
  // below need both.
  const bool c20 = s.AlwaysSkipFrame20.exchange(alwaysSkipFrame20) != alwaysSkipFrame20;
  const bool c4 = s.AlwaysSkipFrame4.exchange(alwaysSkipFrame4) != alwaysSkipFrame4;
  const bool cAllow4 = s.AllowFrameSkip4.exchange(allowFrameSkip4) != allowFrameSkip4;
  const bool cAllow2 = s.AllowFrameSkip2.exchange(allowFrameSkip2) != allowFrameSkip2;
  const float rate = player ? player->Rate : 1.0f;
  const Band band = BandOf(rate);
  auto clear = [&s] { s.SkipActive = s.SkipArmed = s.SkipCount = 0; };
  // This also covers normal speed, where delivery may still be armed from before a pause.
  if (rate <= 3.99f && !s.AllowFrameSkip2) clear();
  // Switching AlwaysSkipFrame4 off clears delivery even if AllowFrameSkip4 would permit it.
  if (band == kBandB && !s.AlwaysSkipFrame4 && (c4 || !s.AllowFrameSkip4)) clear();
  if (band == kBandC && !s.AlwaysSkipFrame20) clear();
  if (!OpenThroughOurSplitter(player) || band == kBandNone) return;
  auto restart = [player] {
    // Paused or stopped playback is left alone, so changing an option does not start it.
    if (!player->IsPlaying()) return;
    player->Pause(true);
    player->Play();
  };
  if (band == kBandA) {
    // Only a change to an option of the current band touches playback.
    if (!cAllow2) return;
    if (s.AllowFrameSkip2) player->ReapplyTargetRate();
    else restart();
  } else if (band == kBandB) {
    if (c4) {
      if (s.AlwaysSkipFrame4) {
        player->ReapplyTargetRate();
        player->ShowRateOsd();
      } else {
        restart();
      }
    } else if (!s.AlwaysSkipFrame4 && cAllow4) {
      if (s.AllowFrameSkip4) player->ReapplyTargetRate();
      else restart();
    }
  } else if (band == kBandC && c20) {
    if (s.AlwaysSkipFrame20) {
      player->ReapplyTargetRate();
      player->ShowRateOsd();
    } else {
      restart();
    }
  }
}

}  // namespace orv
