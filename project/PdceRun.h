#pragma once
// What the production windows (produce wizard, tool window, preview extract)
// share around one run of a work object: the checks before it, the progress
// and time texts while it runs, the further-pass request at its end, the
// produced clip lengths, stopping it, and retiring the work object.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace orv {

class SPdceRootThread;
class SPdceTimeEstimator;
class SWorkRoot;

// Keeps a produced clip length: appended while fewer than `max` are kept,
// later ones added to the last entry.
void AddProducedLength(int32_t* lengths, int* count, int max, int32_t length);

// Whether a successful run asks for a further pass (a Windows Media run
// with a next bitrate), and those bitrates.
bool FurtherPassWanted(SPdceRootThread* thread, int32_t* videoBitrate, int32_t* audioBitrate);

// The destination check before a run: a source (same device and inode) or a
// folder is refused with a message; an existing file is written over only
// after a yes (or when `confirmed` already names it, as the save dialog
// asked). Answers whether the run may start.
bool ConfirmDestination(const QString& destination, const QStringList& sources, QString* confirmed,
                        const std::function<void(const QString&)>& showMessage,
                        const std::function<bool(const QString&)>& askYesNo);

// Progress per mille as the bar's position (0 to 100) and as "12.3 %".
int ProgressPosition(int permille);
QString ProgressCaption(int permille);

// The elapsed time, and with `full` the remaining and total times.
void ShowRunTimes(const SPdceTimeEstimator& estimator, QLabel* elapsed, QLabel* remaining, QLabel* total, bool full);

// Asks a run to stop; never waits. After a serious error of an earlier stop
// it asks whether to end the program instead; on yes it asks the main window
// to end and restart the program (RequestProgramRestart), leaves the run
// alone and answers true.
// The question to end the program is asked through askError (with its own
// caption and the error picture) when one is given, else through askYesNo.
using ErrorQuestion = std::function<bool(const QString& text, const QString& caption)>;
bool StopWork(SWorkRoot* work, const std::function<bool(const QString&)>& askYesNo,
              const ErrorQuestion& askError = {});

// The windows' own message boxes as their question and message hooks; the
// error question is a Yes/No box with the error picture and the caption it
// is given.
void InstallMessageBoxPrompts(QWidget* window, std::function<bool(const QString&)>* askYesNo,
                              std::function<void(const QString&)>* showMessage, ErrorQuestion* askError = nullptr);

// The save dialog for an output of extension `ext` (without its dot),
// starting in `folder` with `fileName` proposed; the chosen path, or ""
// when the user cancelled.
QString AskOutputFile(QWidget* owner, const QString& folder, const QString& fileName, const QString& ext);

// The log memos of a run window: read-only, unwrapped, both scroll bars.
void SetRunMemoStyle(std::initializer_list<QPlainTextEdit*> memos);

// The grey bottom panel of a run window with its buttons right-aligned,
// created in the order given.
QWidget* BuildRunButtonPanel(QWidget* owner, std::initializer_list<QPushButton**> buttons);

// The work object is not deleted inside its own callback: it is kept in
// `retired` and deleted once the callback has returned.
template <class Work>
void RetireWork(QObject* context, std::unique_ptr<Work>& work, std::unique_ptr<Work>& retired) {
  retired = std::move(work);
  QTimer::singleShot(0, context, [&retired] {
    try {
      retired.reset();
    } catch (...) {
    }
  });
}

}  // namespace orv
