#pragma once
// The tool window: repairs one damaged media file into a new file next to it
// (name ending in "_Re"), on a production thread, optionally walking through
// its pages, running the repair and closing by itself (automatic mode).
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
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace orv {

class KsMediaInfo;
class SPdceRootThread;
class SWorkTComm;

class TToolCommW : public QDialog {
  Q_OBJECT
 public:
  enum Page { PageDestFile = 0, PageFmtOpts, PageInfo, PageProducing, PageCount };
  static constexpr int kCloseMark = 578954;

  explicit TToolCommW(QWidget* owner = nullptr, std::shared_ptr<SITaskbarProgress> taskbar = {});
  ~TToolCommW() override;

  KsMediaInfo* MediaInfo() const { return mediaInfo_.get(); }
  void SetSource(int mode, const QString& sourcePath, bool autoRun);
  // The source as the open dialog would set it.
  void SetSourceFromDialog(const QString& path);
  // The destination as the save dialog would set it (an overwrite was
  // confirmed there).
  void SetDestinationFromDialog(const QString& path);

  void GoNext();
  void GoBack();
  int ActivePage() const;
  bool PageEnabled(int page) const { return pageEnabled_[page]; }

  void StartRepair(bool fromReworkTimer = false);
  void StopRepair();
  void AutoStep();
  void OnWorkLog(const QString& text);
  void OnWorkProgress(int permille);
  void OnWorkFinished(SPdceRootThread* thread);
  void RefreshTimes(bool full);

  QStringList ModeLines() const;
  QStringList MethodLines() const;
  QStringList SourceDestLines() const;
  void FillProduceInfo();

  int WinMode = -1;
  int AutoRun = 0;
  QString SrcPath;
  QString DestPath;  // read by the main window afterwards
  uint8_t OutFamily = 0;
  uint8_t OutSubType = 0;
  QString OutExt;
  int DestOnSharedFolder = 0;

  int Running = 0;
  int Succeeded = 0;
  int ReworkPending = 0;
  int32_t ReworkVideoBitrate = 0;
  int32_t ReworkAudioBitrate = 0;
  int32_t PassCount = 0;
  SPdceTimeEstimator Estimator;

  std::function<bool(const QString& text)> AskYesNo;
  // The question to end the program after a serious error (caption, error picture).
  std::function<bool(const QString& text, const QString& caption)> AskError;
  std::function<void(const QString& text)> ShowMessage;
  std::function<bool()> IsMainFormMinimized;

  QPushButton* BtnBack = nullptr;
  QPushButton* BtnNext = nullptr;
  QPushButton* BtnProduce = nullptr;
  QPushButton* BtnStop = nullptr;
  QPushButton* BtnClose = nullptr;
  QPushButton* BtnSetSrcFile = nullptr;
  QPushButton* BtnSetNewFile = nullptr;
  QLineEdit* SrcFileFull = nullptr;
  QLineEdit* SrcFileName = nullptr;
  QLineEdit* NewFileFull = nullptr;
  QLineEdit* NewFileName = nullptr;
  QPlainTextEdit* DestInfo = nullptr;
  QPlainTextEdit* ProduceInfo = nullptr;
  QPlainTextEdit* PdceStatusDetail = nullptr;
  QProgressBar* ProgressBar2 = nullptr;
  QLabel* ProgressCap2 = nullptr;
  QLabel* ElapsedTime = nullptr;
  QLabel* RemainingTime = nullptr;
  QLabel* TotalTime = nullptr;
  QGroupBox* WmvRWMethodGp = nullptr;
  QTimer* AutoTimer = nullptr;
  QTimer* ReWorkTimer = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildForm();
  void SetTexts();
  void LoadSettings();
  void SaveSettings();
  void PrepareDestination();
  void ShowSource();
  void ShowDestination();
  void ChooseSourceFile();
  void ChooseOutputFile();
  void PageChanged();
  void SetActivePage(int page);
  void UpdateButtons();
  bool CheckDestinationBeforeRun();
  void RetireWork();

  std::shared_ptr<SITaskbarProgress> taskbar_;
  std::unique_ptr<KsMediaInfo> mediaInfo_;
  std::unique_ptr<SWorkTComm> work_;
  std::unique_ptr<SWorkTComm> retired_;
  QString confirmedDest_;
  bool firstShow_ = true;
  int closeTag_ = 0;
  bool pageEnabled_[PageCount] = {true, false, true, true};
  QStackedWidget* pages_ = nullptr;
  QButtonGroup* methodButtons_ = nullptr;
};

}  // namespace orv
