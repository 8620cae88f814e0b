#pragma once
// The tool window: repairs one damaged media file into a new file next to it
// (name ending in "_Re"), on a production thread, optionally walking through
// its pages, running the repair and closing by itself (automatic mode).
//
// The window never waits for the production thread: Stop only asks the run to
// end, and the run's end arrives through OnWorkFinished.

#include <QString>
#include <QStringList>
#include <memory>

#include "project/WorkWindowFrame.h"

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace orv {

class TToolCommW : public TWorkWindowFrame {
  Q_OBJECT
 public:
  enum Page { PageDestFile = 0, PageFmtOpts, PageInfo, PageProducing, PageCount };
  static constexpr int kCloseMark = 578954;

  explicit TToolCommW(QWidget* owner = nullptr, std::shared_ptr<SITaskbarProgress> taskbar = {});
  ~TToolCommW() override;

  void SetSource(int mode, const QString& sourcePath, bool autoRun);
  // The source as the open dialog would set it.
  void SetSourceFromDialog(const QString& path);

  // The run (OnWorkLog, OnWorkProgress and RefreshTimes: the frame's).
  void StartRepair(bool fromReworkTimer = false);
  void StopRepair();
  void AutoStep();
  void OnWorkFinished(SPdceRootThread* thread) override;

  QStringList ModeLines() const;
  QStringList MethodLines() const;
  QStringList SourceDestLines() const;
  void FillProduceInfo() override;

  // Widgets that tests look at (besides the frame's).
  QPushButton* BtnSetSrcFile = nullptr;
  QLineEdit* SrcFileFull = nullptr;
  QLineEdit* SrcFileName = nullptr;
  QGroupBox* WmvRWMethodGp = nullptr;
  QTimer* AutoTimer = nullptr;

  int WinMode = -1;
  int AutoRun = 0;
  QString SrcPath;
  int Running = 0;

 protected:
  int& RunningFlag() override { return Running; }
  QStringList DestInfoLines() const override { return ModeLines(); }
  void UpdateButtons() override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildForm();
  void SetTexts();
  void LoadSettings();
  void SaveSettings();
  void PrepareDestination();
  void ShowSource();
  void ChooseSourceFile();
  bool CheckDestinationBeforeRun();

  bool firstShow_ = true;
  int closeTag_ = 0;
  QButtonGroup* methodButtons_ = nullptr;
};

}  // namespace orv
