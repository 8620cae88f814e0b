#pragma once
// What the join producer needs of the stream-copy engine: one Convert per
// clip (the first creates the output, the later ones append), Finish, and an
// Abort that another thread may call. The program uses the stream-copy
// engine; tests plug in scripted engines through SetFfmJoinEngineFactory.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orv {

// The clip request of one Convert: the producer fills the inputs (zeroed
// first), the engine answers the range it really copied.
struct FfmJoinCut {
  int32_t StartMs = 0;             // in: clip start; 0 = from the start
  int32_t EndMs = 0;               // in: clip end
  int32_t TotalMs = 0;             // in/out: source duration
  int32_t AdjustedStartMs = 0;     // out: start actually used (a keyframe)
  int32_t AdjustedEndMs = 0;       // out: end actually used
  int32_t LongestStreamMs = 0;     // out: longest stream duration + 1, 0 unknown
  int32_t HasStreamDurations = 0;  // out: a stream states a duration
  int32_t ReportAdjust = 0;        // in: read by the clip-check handler only
  int32_t KeyframeMissing = 0;     // out: no keyframe before the start; the clip starts at the file start
};

class FfmJoinEngine {
 public:
  virtual ~FfmJoinEngine() = default;

  // 1 when the clip was copied, 0 on failure or after Abort. With newOutput
  // the destination is created; otherwise the clip is appended to the output
  // that is still open. An Abort that came before the call makes it answer 0.
  virtual int Convert(const QString& source, const QString& destination, bool newOutput, FfmJoinCut* cut) = 0;
  // Writes the trailer when a header was written and closes the output.
  virtual int Finish() = 0;
  // Any thread: makes the running or the next Convert answer 0.
  virtual void Abort() = 0;
  // The output file exists and no packet has been written to it yet.
  virtual bool OutputFileFresh() const = 0;
  // This engine opened (created or truncated) the output file.
  virtual bool OutputOpened() const = 0;

  std::function<void(const QString&)> MessageHandler;
  std::function<void(int)> ProgressHandler;
  // Called once per clip, inside Convert, when the clip's real start is fixed.
  std::function<void(FfmJoinCut*)> ClipCheckHandler;
  int32_t ContainerKind = 0;
  int32_t ContainerSubKind = 0;
  int32_t NalConvert = 0;
  int32_t NalParamSetsOnKeyframes = 0;
  int32_t RotationDegrees = 0;
  // The files of the run's clips in order, set before the first Convert: lets
  // the engine make decisions at the first clip that depend on later ones.
  std::vector<QString> ClipSources;
};

using FfmJoinEngineFactory = std::function<std::unique_ptr<FfmJoinEngine>()>;

// Installs the factory that makes the engine of each join run; an empty
// factory goes back to the program's stream-copy engine. Call before runs
// start, not while one is under way.
void SetFfmJoinEngineFactory(FfmJoinEngineFactory factory);
// A new engine from the installed factory, else the stream-copy engine.
std::unique_ptr<FfmJoinEngine> CreateFfmJoinEngine();
// The program's stream-copy engine behind this interface.
std::unique_ptr<FfmJoinEngine> MakeStreamCopyJoinEngine();

}  // namespace orv
