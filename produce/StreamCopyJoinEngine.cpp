// The program's join engine: the stream-copy engine behind the interface the
// join producer uses.

#include <atomic>

#include "container/ffmpeg/FFMpegFmt.h"
#include "produce/FfmJoinEngine.h"

namespace orv {
namespace {

// Resets the target first, so the fields not copied here, such as the adjusted times, start from
// their defaults and not from an earlier clip.
void CopyIn(const FfmJoinCut& from, FfmCutInfo* to) {
  *to = FfmCutInfo{};
  to->StartMs = from.StartMs;
  to->EndMs = from.EndMs;
  to->TotalMs = from.TotalMs;
  to->ReportAdjust = from.ReportAdjust;
}

// Leaves StartMs, EndMs and ReportAdjust of the target alone, so the caller's request survives; a
// caller with a fresh target fills them itself.
void CopyOut(const FfmCutInfo& from, FfmJoinCut* to) {
  to->TotalMs = from.TotalMs;
  to->AdjustedStartMs = from.AdjustedStartMs;
  to->AdjustedEndMs = from.AdjustedEndMs;
  to->LongestStreamMs = from.LongestStreamMs;
  to->HasStreamDurations = from.HasStreamDurations;
  to->KeyframeMissing = from.KeyframeMissing;
}

class StreamCopyJoinEngine : public FfmJoinEngine {
 public:
  StreamCopyJoinEngine() {
    // The handler members are looked up at each call, so they may be set or replaced after
    // construction.
    engine_.MessageHandler = [this](const char16_t* text) {
      if (MessageHandler) MessageHandler(text ? QString::fromUtf16(text) : QString());
    };
    engine_.ProgressHandler = [this](int permille) {
      // The engine clears its abort flag when a new output starts; an abort
      // that came just before is applied again here.
      if (aborted_.load()) engine_.Abort();
      if (ProgressHandler) ProgressHandler(permille);
    };
    engine_.ClipCheckHandler = [this](FfmCutInfo* cut) {
      if (!cut || !ClipCheckHandler) return;
      // A local copy: what the handler changes in it does not reach the engine, and the pointer is
      // good only during the call.
      FfmJoinCut view;
      view.StartMs = cut->StartMs;
      view.EndMs = cut->EndMs;
      view.ReportAdjust = cut->ReportAdjust;
      CopyOut(*cut, &view);
      ClipCheckHandler(&view);
    };
  }

  int Convert(const QString& source, const QString& destination, bool newOutput, FfmJoinCut* cut) override {
    // Nothing resets aborted_, so after an abort each further Convert on this object returns 0
    // without starting the engine.
    if (aborted_.load()) return 0;
    engine_.ContainerKind = ContainerKind;
    engine_.ContainerSubKind = ContainerSubKind;
    engine_.NalConvert = NalConvert;
    engine_.NalParamSetsOnKeyframes = NalParamSetsOnKeyframes;
    engine_.RotationDegrees = RotationDegrees;
    engine_.JoinSources = ClipSources;
    FfmCutInfo request;
    if (cut) CopyIn(*cut, &request);
    int result = engine_.Convert(source, destination, newOutput ? 1 : 0, cut ? &request : nullptr);
    // Copied back whatever the result, so the caller's cut is overwritten after a failure or an
    // abort too.
    if (cut) CopyOut(request, cut);
    if (aborted_.load()) result = 0;
    return result;
  }

  int Finish() override { return engine_.Finish(); }

  void Abort() override {
    // Set before the engine's own flag, so a progress call after the engine cleared that flag
    // still finds the abort.
    aborted_.store(1);
    engine_.Abort();
  }

  bool OutputFileFresh() const override { return engine_.OutputFileFresh != 0; }
  bool OutputOpened() const override { return engine_.Output != nullptr || engine_.OutputFileFresh != 0; }

 private:
  SFFMpegFmtClass engine_;
  std::atomic<int> aborted_{0};
};

}  // namespace

std::unique_ptr<FfmJoinEngine> MakeStreamCopyJoinEngine() { return std::make_unique<StreamCopyJoinEngine>(); }

}  // namespace orv
