#pragma once
// The "Media Production" wizard: destination, output format, rotation and a
// summary on four pages, and a fifth page that runs the production on a
// production thread and shows its progress, log and remaining time.
//
// The window never waits for the production thread: Stop only asks the run to
// end, and the run's end arrives through OnWorkFinished.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "project/PdceEstimator.h"
#include "project/TaskbarProgress.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace orv {

class KsMediaInfo;
class SClipList;
class SPdceRootThread;
class SWorkLLess;
struct SPdceClipInfo;

class TPdceWizardW : public QDialog {
  Q_OBJECT
 public:
  enum Page { PageDestFile = 0, PageDestType, PageSaveOpts1, PageInfo, PageProducing, PageCount };
  static constexpr int kMaxClipLengths = 100;

  explicit TPdceWizardW(QWidget* owner = nullptr, PdceWindowOptions options = {},
                        std::shared_ptr<SITaskbarProgress> taskbar = {});
  ~TPdceWizardW() override;

  // The main window's record of its open file; copied before SetClipList.
  KsMediaInfo* MediaInfo() const { return mediaInfo_.get(); }
  void SetClipList(SClipList* clipList, int listMode);

  // Page navigation and buttons.
  void GoNext();
  void GoBack();
  int ActivePage() const;
  void SetActivePage(int page);
  bool PageEnabled(int page) const { return pageEnabled_[page]; }

  // Output format: the items of the format list as (family, sub-type, text).
  struct FormatItem {
    uint8_t family = 0;
    uint8_t subType = 0;
    QString text;
  };
  const std::vector<FormatItem>& FormatItems() const { return formats_; }
  // Clicks the item (as the user would).
  void ChooseFormatItem(int index);
  int SelectedFormatItem() const;
  // Selects a rotation item (0 the first clip's own, 1 remove, 2 90, 3 180, 4 270).
  void ChooseRotationItem(int index);
  int ChosenRotation() const;
  // The destination as the save dialog would set it (the user confirmed any
  // overwrite there).
  void SetDestinationFromDialog(const QString& path);

  // The run.
  void StartProduction(bool fromReworkTimer = false);
  void StopProduction();
  void RefreshTimes(bool full);
  void OnWorkLog(const QString& text);
  void OnWorkProgress(int permille);
  void OnWorkClipDone(const SPdceClipInfo& info);
  void OnWorkFinished(SPdceRootThread* thread);

  // Information lines.
  QStringList ModeLines() const;
  QStringList DestinationLines() const;
  QStringList ClipLines() const;
  void FillProduceInfo();

  // Results read by the main window after the modal run.
  QString DestPath;
  int Succeeded = 0;
  bool OpenOutputChecked() const;
  bool AutoCloseChecked() const;
  int32_t ClipLengths[kMaxClipLengths] = {};
  int ClipLengthCount = 0;

  // Output state.
  uint8_t OutFamily = 0;
  uint8_t OutSubType = 0;
  QString OutExt;
  int DestOnSharedFolder = 0;
  int ListMode = 1;

  // Run state.
  int Producing = 0;
  int ReworkPending = 0;
  int32_t ReworkVideoBitrate = 0;
  int32_t ReworkAudioBitrate = 0;
  int32_t PassCount = 0;
  SPdceTimeEstimator Estimator;

  // How the window asks and tells; the program's message boxes by default,
  // replaced by tests.
  std::function<bool(const QString& text)> AskYesNo;
  // The question to end the program after a serious error (caption, error picture).
  std::function<bool(const QString& text, const QString& caption)> AskError;
  std::function<void(const QString& text)> ShowMessage;
  // Whether the main window is minimized (the automatic close waits then).
  std::function<bool()> IsMainFormMinimized;
  // Sets the thread's dispatcher of each run (the window's own Qt dispatcher
  // by default).
  bool UseDirectDispatcherForTesting = false;

  // Widgets that tests and the main window look at.
  QPushButton* BtnBack = nullptr;
  QPushButton* BtnNext = nullptr;
  QPushButton* BtnProduce = nullptr;
  QPushButton* BtnStop = nullptr;
  QPushButton* BtnClose = nullptr;
  QPushButton* BtnSetNewFile = nullptr;
  QLineEdit* NewFileFull = nullptr;
  QLineEdit* NewFileName = nullptr;
  QPlainTextEdit* DestInfo = nullptr;
  QPlainTextEdit* ProduceInfo = nullptr;
  QPlainTextEdit* PdceStatusDetail = nullptr;
  QLabel* PdceStatusMsg[3] = {};
  QLabel* ElapsedTime = nullptr;
  QLabel* RemainingTime = nullptr;
  QLabel* TotalTime = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QProgressBar* ProgressBar2 = nullptr;
  QLabel* ProgressCap = nullptr;
  QLabel* ProgressCap2 = nullptr;
  QCheckBox* ChkCompletedAutoClose = nullptr;
  QCheckBox* ChkOpenOutputFile = nullptr;
  QCheckBox* ChkCompletedAutoClose2 = nullptr;
  QCheckBox* ChkOpenOutputFile2 = nullptr;
  QGroupBox* GBoxUseCodecs = nullptr;
  QGroupBox* GpOutputFormats = nullptr;
  QGroupBox* RotateGp = nullptr;
  QLabel* HomeURL = nullptr;
  QTimer* ReWorkTimer = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  void BuildForm();
  void SetTexts();
  void LoadSettings();
  void SaveSettings();
  void MirrorChecks(QCheckBox* sender);
  void PageChanged();
  void UpdateButtons();
  void PrepareDestination();
  void FillCodecList();
  void FillOutputFormats();
  bool AddFirstClipFormat(bool force, bool mixed);
  void AddMaskFormat(int32_t bit);
  void SetFormatItems();
  void SelectOutputFormat();
  void UpdateRotateOptions();
  void ChooseOutputFile();
  void ShowDestination();
  void SetRotateItems();
  bool CheckDestinationBeforeRun();
  QStringList SourcePaths() const;
  void LoadPicture(const QString& name);
  void AppendLog(const QString& line);
  void RetireWork();

  PdceWindowOptions options_;
  std::shared_ptr<SITaskbarProgress> taskbar_;
  std::unique_ptr<KsMediaInfo> mediaInfo_;
  SClipList* clipList_ = nullptr;
  std::unique_ptr<SWorkLLess> work_;
  std::unique_ptr<SWorkLLess> retired_;
  int referenceClip_ = -1;
  int32_t referenceRotation_ = 0;
  bool firstClipFormatAdded_ = false;
  QString confirmedDest_;  // a destination whose overwrite the user confirmed
  std::vector<FormatItem> formats_;
  bool pageEnabled_[PageCount] = {true, true, true, true, true};
  QStackedWidget* pages_ = nullptr;
  QTabWidget* pageCtlPdce_ = nullptr;
  QButtonGroup* formatButtons_ = nullptr;
  QButtonGroup* rotateButtons_ = nullptr;
  QVBoxLayout* formatLayout_ = nullptr;
  QVBoxLayout* codecLayout_ = nullptr;
  QLabel* labelDefaultFmt_ = nullptr;
  QLabel* progressImage_ = nullptr;
  QWidget* panProgressImgBg_ = nullptr;
};

}  // namespace orv
