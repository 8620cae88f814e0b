#pragma once
// The "Media Production" wizard: destination, output format, rotation and a
// summary on four pages, and a fifth page that runs the production on a
// production thread and shows its progress, log and remaining time.
//
// The window never waits for the production thread: Stop only asks the run to
// end, and the run's end arrives through OnWorkFinished.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "project/WorkWindowFrame.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QTabWidget;
class QVBoxLayout;

namespace orv {

class SClipList;
struct SPdceClipInfo;

class TPdceWizardW : public TWorkWindowFrame {
  Q_OBJECT
 public:
  enum Page { PageDestFile = 0, PageDestType, PageSaveOpts1, PageInfo, PageProducing, PageCount };
  static constexpr int kMaxClipLengths = 100;

  explicit TPdceWizardW(QWidget* owner = nullptr, PdceWindowOptions options = {},
                        std::shared_ptr<SITaskbarProgress> taskbar = {});
  ~TPdceWizardW() override;

  // The main window copies its record of the open file into MediaInfo()
  // before SetClipList.
  void SetClipList(SClipList* clipList, int listMode);

  // Page navigation (GoNext, GoBack, ActivePage, PageEnabled: the frame's).
  using TWorkWindowFrame::SetActivePage;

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
  int ChosenRotation() const;

  // The run (RefreshTimes and OnWorkProgress: the frame's).
  void StartProduction(bool fromReworkTimer = false);
  void StopProduction();
  void OnWorkLog(const QString& text) override;
  void OnWorkClipDone(const SPdceClipInfo& info);
  void OnWorkFinished(SPdceRootThread* thread) override;

  // Information lines.
  QStringList ModeLines() const;
  QStringList DestinationLines() const;
  QStringList ClipLines() const;
  void FillProduceInfo() override;

  // Results read by the main window after the modal run (besides DestPath
  // and Succeeded).
  bool OpenOutputChecked() const;
  int32_t ClipLengths[kMaxClipLengths] = {};
  int ClipLengthCount = 0;

  int ListMode = 1;
  int Producing = 0;
  // Sets the thread's dispatcher of each run (the window's own Qt dispatcher
  // by default).
  bool UseDirectDispatcherForTesting = false;

  // Widgets that tests and the main window look at (besides the frame's).
  QLabel* PdceStatusMsg[3] = {};
  QProgressBar* ProgressBar = nullptr;
  QLabel* ProgressCap = nullptr;
  QCheckBox* ChkCompletedAutoClose = nullptr;
  QCheckBox* ChkOpenOutputFile = nullptr;
  QCheckBox* ChkCompletedAutoClose2 = nullptr;
  QCheckBox* ChkOpenOutputFile2 = nullptr;
  QGroupBox* GBoxUseCodecs = nullptr;
  QGroupBox* GpOutputFormats = nullptr;
  QGroupBox* RotateGp = nullptr;
  QLabel* HomeURL = nullptr;

 protected:
  int& RunningFlag() override { return Producing; }
  QStringList DestInfoLines() const override;
  void UpdateButtons() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildForm();
  void SetTexts();
  void LoadSettings();
  void SaveSettings();
  void MirrorChecks(QCheckBox* sender);
  void PrepareDestination();
  void FillCodecList();
  void FillOutputFormats();
  bool AddFirstClipFormat(bool force, bool mixed);
  void AddMaskFormat(int32_t bit);
  void SetFormatItems();
  void SelectOutputFormat();
  void UpdateRotateOptions();
  void SetRotateItems();
  bool CheckDestinationBeforeRun();
  QStringList SourcePaths() const;
  void LoadPicture(const QString& name);

  PdceWindowOptions options_;
  SClipList* clipList_ = nullptr;
  // The output format page.
  std::vector<FormatItem> formats_;
  bool firstClipFormatAdded_ = false;
  QButtonGroup* formatButtons_ = nullptr;
  QVBoxLayout* formatLayout_ = nullptr;
  QVBoxLayout* codecLayout_ = nullptr;
  QLabel* labelDefaultFmt_ = nullptr;
  // The rotation page: the first clip whose file exists and its rotation.
  int referenceClip_ = -1;
  int32_t referenceRotation_ = 0;
  QButtonGroup* rotateButtons_ = nullptr;
  // The running page.
  QTabWidget* pageCtlPdce_ = nullptr;
  QLabel* progressImage_ = nullptr;
  QWidget* panProgressImgBg_ = nullptr;
};

}  // namespace orv
