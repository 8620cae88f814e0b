#pragma once
// The extract production of the preview window: the range being previewed
// (three short pieces or the whole range) produced without re-encoding into a
// temporary file, or into the file the user saves to.
//
// Temporary files go into a private folder (mode 0700) made for this object
// alone; clean-up deletes only the files this object created, and a fallback
// file beside the source never replaces an existing file.

#include <QObject>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "project/TaskbarProgress.h"

namespace orv {

class KsMediaInfo;
class SClipItem;
class SPdceRootThread;
class SWorkLLess;
struct SPdceClipInfo;

struct PreviewPiece {
  int32_t start = 0;
  int32_t end = 0;
  int32_t reportAdjust = 0;
  bool operator==(const PreviewPiece&) const = default;
};

class SPreviewExtract : public QObject {
 public:
  static constexpr int kMaxClipLengths = 100;
  // `ui`: the window on whose thread the callbacks run.
  explicit SPreviewExtract(QObject* ui, std::shared_ptr<SITaskbarProgress> taskbar = {});
  ~SPreviewExtract() override;

  // Type 0: the first 5 s, the last 5 s and the first 5 s again (only the
  // first piece reports a moved start); type 1: the whole range.
  static std::vector<PreviewPiece> MakePieces(int32_t startMs, int32_t endMs, int durationType);

  // Starts a run; false when one runs or none could start (logged).
  // `fromReworkTimer`: the owner's further pass after OnEnded asked for one
  // (counted and logged for Windows Media).
  bool Start(int durationType, bool fromReworkTimer = false);
  // Asks the run to end; never waits.
  void Stop();

  QString GetTempFolder();
  QString MakeTempFile(const QString& ext);
  void DeleteTempFiles();

  // Inputs.
  QString SourceFile;
  KsMediaInfo* SourceMediaInfo = nullptr;  // borrowed; probed again when it names another file
  int32_t DurationMs = 0;
  int32_t StartMs = 0;
  int32_t EndMs = 0;
  int SavePending = 0;
  QString SavePath;
  // Where the private folder is made; the system temporary folder when empty.
  QString TempRoot;

  // State.
  int Producing = 0;
  int ExtractReady = 0;
  int ExtractType = 0;
  QString TempFile;
  QString ResultPath;
  int ReworkPending = 0;
  int32_t ReworkVideoBitrate = 0;
  int32_t ReworkAudioBitrate = 0;
  int32_t PassCount = 0;
  int32_t ClipLengths[kMaxClipLengths] = {};
  int ClipLengthCount = 0;

  // What the window shows.
  std::function<void(const QString&)> OnLog;
  std::function<void(int)> OnProgress;
  // After each run: whether the output is ready, and whether the run asks
  // for a further pass, which the owner starts 20 ms later.
  std::function<void(bool ready, bool furtherPass)> OnEnded;
  // Sees each run's thread as the run ends, before its result is read
  // (tests inject a further-pass request there).
  static std::function<void(SPdceRootThread*)> RunEndProbe;
  // Asked on Stop after a serious error of an earlier stop (no by default).
  std::function<bool(const QString& text)> AskYesNo;
  // The question to end the program after a serious error (caption, error picture).
  std::function<bool(const QString& text, const QString& caption)> AskError;

 private:
  void Finished(SPdceRootThread* thread);
  void ClipDone(const SPdceClipInfo& info);

  QObject* ui_;
  std::shared_ptr<SITaskbarProgress> taskbar_;
  std::unique_ptr<SWorkLLess> work_;
  std::unique_ptr<SWorkLLess> retired_;
  std::vector<std::unique_ptr<SClipItem>> pieces_;
  QString tempFolder_;
  QSet<QString> created_;  // every temporary file this object named
};

}  // namespace orv
