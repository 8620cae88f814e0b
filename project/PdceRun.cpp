/*
 * Holds the steps that production windows share around a run: confirming the destination before
 * it, showing progress and times during it, and reading its outcome or stopping it. The functions
 * keep no state of their own; labels, counters, the confirmed path and the question hooks come
 * from the caller. The rest builds common pieces of such windows, such as message boxes, the save
 * dialog, log memos and the button row.
 */
#include "project/PdceRun.h"

#include "project/TaskbarProgress.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "foundation/Language.h"
#include "foundation/TimeTexts.h"
#include "produce/WorkRoot.h"
#include "project/PdceEstimator.h"
#include "project/PdceNames.h"

namespace orv {

// With max 3 and 10, 20, 30 kept, a further 5 makes 10, 20, 35 and the count stays 3, so the sum
// is kept. `max` has to be at least 1, as the last entry is at max - 1.
void AddProducedLength(int32_t* lengths, int* count, int max, int32_t length) {
  if (*count < max) {
    lengths[(*count)++] = length;
  } else {
    lengths[max - 1] += length;
  }
}

bool FurtherPassWanted(SPdceRootThread* thread, int32_t* videoBitrate, int32_t* audioBitrate) {
  // The cast gives null for a null thread as well as for another thread type. One bitrate other
  // than 0 is enough for a further pass, and the outputs are written only then.
  auto* lless = dynamic_cast<SPdceLLessThread*>(thread);
  if (!lless || (lless->NextVideoBitrate == 0 && lless->NextAudioBitrate == 0)) return false;
  *videoBitrate = lless->NextVideoBitrate;
  *audioBitrate = lless->NextAudioBitrate;
  return true;
}

bool ConfirmDestination(const QString& destination, const QStringList& sources, QString* confirmed,
                        const std::function<void(const QString&)>& showMessage,
                        const std::function<bool(const QString&)>& askYesNo) {
  switch (CheckDestination(destination, sources)) {
    case DestinationCheck::IsSource:
      showMessage(GetLangText("Orve1", "DestIsSource") + "\n" + destination);
      return false;
    case DestinationCheck::IsFolder:
      showMessage(GetLangText("Orve1", "DestIsFolder") + "\n" + destination);
      return false;
    case DestinationCheck::Exists:
      // The texts are compared exactly, so a yes holds for this destination and another path is
      // asked about again.
      if (*confirmed == destination) return true;
      if (!askYesNo(GetLangText("Orve1", "DestExistsReplace") + "\n" + destination)) return false;
      *confirmed = destination;
      return true;
    case DestinationCheck::Empty:
    case DestinationCheck::Ok:
      return true;
  }
  return true;
}

// Rounds up, so the bar moves with the first per mille: 1 gives 1, 990 gives 99, and 991 already
// gives 100.
int ProgressPosition(int permille) { return (permille + 9) / 10; }

QString ProgressCaption(int permille) { return QString::number(permille * 0.1, 'f', 1) + " %"; }

void ShowRunTimes(const SPdceTimeEstimator& estimator, QLabel* elapsed, QLabel* remaining, QLabel* total, bool full) {
  // The counter is read once, so the elapsed and total texts of one refresh agree. The values are
  // capped because the formatter takes a signed 32-bit number.
  const uint32_t ms = estimator.ElapsedMs();
  elapsed->setText(FormatTimeHMS(static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX))));
  if (!full) return;
  if (estimator.RemainingMs != 0) {
    remaining->setText(FormatTimeHMS(static_cast<int32_t>(std::min<uint32_t>(estimator.RemainingMs, INT32_MAX))));
    // The sum is made in 64 bits, since two 32-bit times could wrap round before the cap is
    // applied.
    total->setText(
        FormatTimeHMS(static_cast<int32_t>(std::min<uint64_t>(uint64_t(ms) + estimator.RemainingMs, INT32_MAX))));
  } else {
    remaining->clear();
    total->clear();
  }
}

// True means that a program restart was requested. False covers the rest: no work object, a stop
// request, or an exception, which is swallowed here so that it does not reach the window's event
// code.
bool StopWork(SWorkRoot* work, const std::function<bool(const QString&)>& askYesNo, const ErrorQuestion& askError) {
  if (!work) return false;
  try {
    // Yes to "Terminate ?": the program ends (saving its state) and starts
    // again; the stuck run is left alone.
    if (work->AskTerminateOnError([&](const QString& text, const QString& caption) {
          return askError ? askError(text, caption) : askYesNo(text);
        })) {
      RequestProgramRestart();
      return true;
    }
    work->Stop();
  } catch (...) {
  }
  return false;
}

void InstallMessageBoxPrompts(QWidget* window, std::function<bool(const QString&)>* askYesNo,
                              std::function<void(const QString&)>* showMessage, ErrorQuestion* askError) {
  // Null hook pointers are skipped. The lambdas hold the bare window pointer, so the hooks must
  // not be called after the window is gone. No is the default button, so a stray Enter does not
  // agree.
  if (askError) {
    *askError = [window](const QString& text, const QString& caption) {
      return QMessageBox::critical(window, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
             QMessageBox::Yes;
    };
  }
  if (askYesNo) {
    *askYesNo = [window](const QString& text) {
      return QMessageBox::question(window, window->windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) == QMessageBox::Yes;
    };
  }
  if (showMessage) {
    *showMessage = [window](const QString& text) { QMessageBox::warning(window, window->windowTitle(), text); };
  }
}

QString AskOutputFile(QWidget* owner, const QString& folder, const QString& fileName, const QString& ext) {
  QFileDialog dialog(owner, QString(), folder, "*." + ext + " (*." + ext + ")");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The suffix is added when the user types a name without an extension.
  dialog.setDefaultSuffix(ext);
  dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

void SetRunMemoStyle(std::initializer_list<QPlainTextEdit*> memos) {
  for (QPlainTextEdit* memo : memos) {
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
}

QWidget* BuildRunButtonPanel(QWidget* owner, std::initializer_list<QPushButton**> buttons) {
  auto* panel = new QWidget(owner);
  panel->setFixedHeight(40);
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, QColor(0x90, 0x90, 0xA0));
  panel->setPalette(pal);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(8, 7, 8, 8);
  layout->addStretch(1);
  // The caller's pointers are filled in here, so they are not usable before this call. The stretch
  // added first pushes the buttons to the right. Auto-default is turned off because Enter in a
  // dialog could otherwise press one of them.
  for (QPushButton** b : buttons) {
    *b = new QPushButton(panel);
    (*b)->setFixedSize(100, 25);
    (*b)->setAutoDefault(false);
    layout->addWidget(*b);
  }
  return panel;
}

}  // namespace orv
