#pragma once
// The modal "Options" dialog: the options object's values on nested pages
// (Controls: Path, Playback, Play Speed, Clips; Produce: Path, Success;
// Metadata; File Associations). OK writes the pages into the options and
// saves them; Default resets the visible page; closing by any means stores
// the dialog's size and the pages the user was on.

#include <functional>

#include <QDialog>

#include "dialogs/OrveOpts.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QWidget;

namespace orv {

class RadioGroup;

// What the dialog needs of the main window; empty members are skipped.
struct OptionsWinHost {
  // Lays out the main window's 10-second seek bar from the options' width.
  std::function<void()> LayoutSeek2Track;
};

class TOptionsWin : public QDialog {
 public:
  TOptionsWin(QWidget* owner, TOrveOptsClass& options, OptionsWinHost host = {});
  ~TOptionsWin() override;

  // 1 after OK, 0 otherwise.
  int OkTag() const { return okTag_; }

  // Form events.
  void OkClick();
  void DefaultButClick();
  void PageCtlChange();

  // Pages.
  void InitCtrlPages();
  void ApplyCtrlPages();
  bool CtrlPagesDiffer() const;
  void DefaultCtrlPages();
  void UpdateUserInitDirState();
  void BrowseUserInitDir();
  void PreviewSeekBarWidth();
  void InitPdcePages();
  void ApplyPdcePages();
  bool PdcePagesDiffer() const;
  void DefaultPdcePages();
  void UpdateUserOutputDirState();
  void BrowseUserOutputDir();
  void InitMetadataPage();
  void ApplyMetadataPage();
  bool MetadataPageDiffers() const;
  void DefaultMetadataPage();

  // File Associations page.
  void BuildFileAssPage();
  void AssociateFileTypes();
  void RestoreFileAss();
  void CheckAllFileAss();
  void FileAssCheckClick();
  void FileAssLabelClick(int group);

  void SaveBoundsAndPages();
  void LoadBoundsAndPages();

  // Controls, named as the page descriptions name them.
  QTabWidget* PageCtl = nullptr;
  QTabWidget* PageCtlCtrl = nullptr;
  QTabWidget* PageCtlPdce = nullptr;
  QWidget *TabControl = nullptr, *TabProduce = nullptr, *TabMetadata = nullptr, *TabFileAss = nullptr;
  QWidget *TabCtrlPath = nullptr, *TabCtrlPlayback = nullptr, *TabCtrlPlaySpeed = nullptr, *TabCtrlClips = nullptr;
  QWidget *TabPdcePath = nullptr, *TabPdceSucc = nullptr;
  QPushButton *DefaultBut = nullptr, *Ok = nullptr, *Cancel = nullptr;

  QGroupBox* InitPathGp = nullptr;
  QRadioButton* InitPath[5] = {};  // Last, Downloads, My Videos, Desktop, User
  QLineEdit* EditUserInitDir = nullptr;
  QPushButton* BtnUserInitPath = nullptr;
  RadioGroup* PlayMouseWheelGp = nullptr;
  QCheckBox* ChkMouseWheelReverse = nullptr;
  RadioGroup* Limit10SecSeekBarWidthGp = nullptr;
  QLabel* LabelMouseWheel = nullptr;
  QCheckBox *ChkAlwaysSkipFrame20 = nullptr, *ChkAlwaysSkipFrame4 = nullptr, *ChkAllowFrameSkip4 = nullptr,
            *ChkAllowFrameSkip2 = nullptr;
  RadioGroup* SkipFrameKeyItvTypeGp = nullptr;
  RadioGroup* AddClipModeGp = nullptr;

  QGroupBox* OutputPathGp = nullptr;
  QRadioButton* OutputPath[3] = {};  // same as source, My Videos, User
  QLineEdit* EditUserOutputDir = nullptr;
  QPushButton* BtnUserOutputPath = nullptr;
  RadioGroup* CompletedAutoCloseGp = nullptr;
  RadioGroup* OpenOutputFileGp = nullptr;

  QLabel *CapServiceName = nullptr, *CapServiceProvider = nullptr;
  QLineEdit *EditServiceName = nullptr, *EditServiceProvider = nullptr;

  QCheckBox* ChkFileAssAllCheck = nullptr;
  QPushButton *BtnSetFileAss = nullptr, *BtnFileAssRefresh = nullptr, *BtnFileAssRestore = nullptr;
  QScrollArea* ScrollBoxFileAss = nullptr;
  QWidget* FileAssRows = nullptr;
  QCheckBox* FileAssCheck[13] = {};
  QLabel* FileAssOwner[13] = {};
  QLabel* FileAssBackup[13] = {};

  QString PendingUserInitDir;
  QString PendingUserOutputDir;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void done(int r) override;

 private:
  void BuildForm();
  void SetTexts();
  void UpdateDefaultButton();
  int CheckedInitPath() const;
  int CheckedOutputPath() const;

  TOrveOptsClass& opts_;
  OptionsWinHost host_;
  int okTag_ = 0;
  bool boundsSaved_ = false;
};

// Index of the width radio group for a stored seek-bar width limit, and back.
int SeekBarWidthIndex(int32_t width);
int32_t SeekBarWidthForIndex(int index);

// The message that refuses a user output folder.
QString OutputFolderRefusal(const QString& folder, const QString& systemError, bool korean);

}  // namespace orv
