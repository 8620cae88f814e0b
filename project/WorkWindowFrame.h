#pragma once
// The frame of a window that runs work on a production thread (the produce
// wizard and the tool window): a fixed-size dialog of hidden-tab pages above
// the grey panel of Back, Next, Produce, Stop and Close; the destination rows;
// the elapsed, remaining and total times; the progress bars; the log memo;
// the taskbar progress; and the life of one run, from its start through the
// work callbacks to its end, a further pass or a stop.
//
// Each window adds its own pages between BeginFrame and EndFrame, its own
// texts, settings and work request, and says which of its pages are the
// information page and the running page.
//
// The window never waits for the production thread: Stop only asks the run to
// end, and the run's end arrives through OnWorkFinished.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "project/PdceEstimator.h"
#include "project/TaskbarProgress.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace orv {

class KsMediaInfo;
class SPdceRootThread;
class SWorkLLess;
class UiDispatcher;

class TWorkWindowFrame : public QDialog {
  Q_OBJECT
 public:
  ~TWorkWindowFrame() override;

  // The main window's record of the open file, copied in before the window
  // is given its source; re-probed for the source the window works on.
  KsMediaInfo* MediaInfo() const { return mediaInfo_.get(); }
  // The destination as the save dialog would set it (the user confirmed any
  // overwrite there).
  void SetDestinationFromDialog(const QString& path);

  // The program is ending (a termination): a run under way is asked to stop
  // without any question, so that it removes what it wrote; the window then
  // closes like any other. Answers whether a run is still under way.
  bool StopForTermination();

  // Page navigation: the nearest enabled page in either direction.
  void GoNext();
  void GoBack();
  int ActivePage() const;
  bool PageEnabled(int page) const { return pageEnabled_[page]; }

  // The information page's text, written when that page becomes active.
  virtual void FillProduceInfo() = 0;

  // The work callbacks, on the user-interface thread.
  virtual void OnWorkLog(const QString& text);
  void OnWorkProgress(int permille);
  virtual void OnWorkFinished(SPdceRootThread* thread) = 0;
  void RefreshTimes(bool full);

  // Output state; DestPath is read by the main window after the modal run.
  QString DestPath;
  uint8_t OutFamily = 0;
  uint8_t OutSubType = 0;
  QString OutExt;
  int DestOnSharedFolder = 0;

  // Run state.
  int Succeeded = 0;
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
  // Whether the main window is minimized (an automatic close waits then).
  std::function<bool()> IsMainFormMinimized;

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
  QProgressBar* ProgressBar2 = nullptr;
  QLabel* ProgressCap2 = nullptr;
  QLabel* ElapsedTime = nullptr;
  QLabel* RemainingTime = nullptr;
  QLabel* TotalTime = nullptr;
  QTimer* ReWorkTimer = nullptr;

 protected:
  // `infoPage` and `runPage` are the indices of the information page and of
  // the page that shows a run; `pageEnabled` the starting state of each page.
  TWorkWindowFrame(QWidget* owner, std::shared_ptr<SITaskbarProgress> taskbar, int infoPage, int runPage,
                   std::initializer_list<bool> pageEnabled);

  // The window's own flag of a run under way.
  virtual int& RunningFlag() = 0;
  // The lines of the destination memo on the first page.
  virtual QStringList DestInfoLines() const = 0;
  // Sets the enabled state of the buttons for the active page.
  virtual void UpdateButtons() = 0;

  // Building: BeginFrame lays out the dialog and its page stack; the window
  // then adds its pages to pages_ in order; EndFrame adds the button panel
  // and the further-pass timer and connects the buttons. `start` starts a
  // run (true when the further-pass timer asks); `stop` is the Stop button's
  // command.
  void BeginFrame();
  void EndFrame(const std::function<void(bool fromReworkTimer)>& start, const std::function<void()>& stop);
  // A caption (named `captionName`), a read-only path edit with the "...."
  // button beside it and a read-only file-name edit; answers the button.
  QPushButton* AddFileRows(QWidget* page, QVBoxLayout* layout, const char* captionName, QLineEdit** full,
                           QLineEdit** name);
  // The destination's rows and the memo below them.
  void AddDestinationRows(QWidget* page, QVBoxLayout* layout);
  // The elapsed, remaining and total time labels with their captions.
  QGridLayout* NewRunTimes(QWidget* parent);
  // A progress bar with its percentage label beside it, both following the
  // run's progress.
  QHBoxLayout* NewProgressRow(QWidget* parent, QProgressBar** bar, QLabel** caption);
  // The texts the frame's own controls share in every window.
  void SetFrameTexts();

  void SetActivePage(int page);
  void PageChanged();
  // On the running page sets every button by the run state and answers true;
  // on the other pages enables Produce and Close, disables Stop and answers
  // false, leaving Back, Next and "...." to the window.
  bool UpdateRunButtons();

  void ShowDestination();
  void ChooseOutputFile();

  // A run: OpenRun before the window fills its request (a pass line is
  // logged on a further pass when `passLineWanted`), StartWork to bind and
  // start it, FailStart when it did not start. At the end TakeRunResult
  // decides success and a further pass (only when `furtherPassAllowed`);
  // EndRun closes the run and arms a further pass.
  void OpenRun(bool fromReworkTimer, bool passLineWanted, const QStringList& header);
  bool StartWork(std::unique_ptr<SWorkLLess> work, std::shared_ptr<UiDispatcher> dispatcher);
  void FailStart();
  bool TakeRunResult(SPdceRootThread* thread, bool furtherPassAllowed);
  void EndRun(bool furtherPass);
  void StopRun();
  void AppendLog(const QString& line);

  void closeEvent(QCloseEvent* event) override;
  void reject() override;

  std::shared_ptr<SITaskbarProgress> taskbar_;
  std::unique_ptr<KsMediaInfo> mediaInfo_;
  QString confirmedDest_;  // a destination whose overwrite the user confirmed
  std::vector<bool> pageEnabled_;
  QStackedWidget* pages_ = nullptr;

 private:
  struct ProgressRow {
    QProgressBar* bar;
    QLabel* caption;
  };

  void RetireWork();

  const int infoPage_;
  const int runPage_;
  std::unique_ptr<SWorkLLess> work_;
  std::unique_ptr<SWorkLLess> retired_;
  bool stopAsked_ = false;  // StopForTermination stopped the run under way
  QVBoxLayout* root_ = nullptr;
  std::vector<ProgressRow> progressRows_;
};

}  // namespace orv
