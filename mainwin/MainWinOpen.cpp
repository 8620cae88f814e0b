// Opening a media file in the main window: the probe, the rebuild offers
// before and after the player opens it, the joinability check with its way out
// through a new project, the transport-stream extension fix, the start at a
// high rate and adding the file as a clip; and the launch of the tool window.
#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "dialogs/MyMsgBox.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "mainwin/MainWin.h"
#include "mediainfo/CompareMediaInfo.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/ProduceMask.h"
#include "mediainfo/SameCheck.h"
#include "mediainfo/ui/ShowMediaDifferences.h"
#include "player/PlayerFilterChoice.h"
#include "player/SDXMediaPlayClass.h"
#include "mediainfo/FFmpegProber.h"
#include "player/SeekKeyHolder.h"
#include "produce/PdceRebuild.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/Project.h"
#include "project/ProjectPlayer.h"
#include "project/ToolCommW.h"
#include "mainwin/SubWindowSync.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

QString Lang(const char* section, const char* key) {
  return GetLangText(QLatin1String(section), QLatin1String(key));
}

constexpr const char* kHaaliSplitter = "{564FD788-86C9-4444-971E-CC4A243DA150}";
constexpr const char* kLavSplitter = "{171252A0-8820-4AFE-9DF8-5C92B2D66B04}";

// The file the window is probing on this thread, so that the prober's
// messages can name it.
thread_local QString t_probing;

// The probe is good when the record describes the file already, or a new
// probe of it succeeds, and a container family was found.
bool ProbeGood(KsMediaInfo* record, const QString& fileName, QObject* owner) {
  if (record->FileName == fileName && record->MediaT != 0) return true;
  const QString outer = t_probing;
  t_probing = fileName;
  const bool good = ProbeMediaFile(fileName, record, owner) && record->MediaT != 0;
  t_probing = outer;
  return good;
}

}  // namespace

void ShowProberMessagesNamingFiles() {
  SetProberMessageSink([](QObject* owner, const QString& caption, const QString& text) {
    // A message about a file names it.
    QString t = text;
    if (!t_probing.isEmpty() && !t.contains(t_probing)) t += QStringLiteral("\r\n\r\n") + t_probing;
    AppMessageBox(1, qobject_cast<QWidget*>(owner), t, caption);
  });
}

std::function<int(const QString&, const QString&, const QString&, const QString&, const QString&, uint32_t)>
    TORVEWin::QuestionHook;
std::function<void(QDialog*)> TORVEWin::WorkWindowRunner;
std::function<bool(KsMISameChk*)> TORVEWin::DifferencesHook;

int TORVEWin::Ask(const QString& text, const QString& b1, const QString& b2, const QString& b3, uint32_t flags,
                  bool towardCursor, bool overVideo) {
  const QString caption = GetProductTitle(false);
  TMsgBoxPlacement placement;
  GetMsgBoxPlacement(&placement, this, overVideo, towardCursor);
  LastQuestionPlacement = placement;
  if (QuestionHook) return QuestionHook(caption, text, b1, b2, b3, flags);
  return ShowMyMsgBox(this, caption, text, b1, b2, b3, flags, &placement);
}

void TORVEWin::RunWorkWindow(QDialog* window) {
  if (WorkWindowRunner) {
    WorkWindowRunner(window);
  } else {
    window->exec();
  }
}

bool TORVEWin::OpenMediaFile(const QString& fileName, bool moveTree, bool lastOfBatch, bool addAsClip) {
  if (fileName.isEmpty() || !orv::FileInfo(fileName).isFile() || !player_) return false;
  StartMedia();  // a file opened while the back end was still coming up waits for it here
  SDXMediaPlayClass* p = player_.get();
  p->Pause(false);
  auto working = std::make_unique<KsMediaInfo>();
  CopyMediaInfo(working.get(), mediaInfo_.get());
  QString name = ProbeForOpen(working.get(), fileName);
  if (name.isEmpty()) return false;
  if (!CheckJoinable(working.get(), name)) return false;

  CloseMedia(true, 1);
  // A ".TS" file that holds another container gets its real extension; the
  // clips of that file and the project follow the new name.
  const QString before = working->FileName;
  if (working->FixTransportStreamExt()) {
    name = working->FileName;
    if (clipList_ && clipList_->FindByFileName(before)) {
      clipList_->RenameFile(before, name);
      clipList_->SetModified(true);
    }
    RenameListedFile(before, name);
  }
  CopyMediaInfo(mediaInfo_.get(), working.get());
  working.reset();
  p->ShowOpenErrors = true;
  OpenInPlayer(name, moveTree);

  // After the open: offer the rebuild for damage only the player sees.
  bool offerTaken = false;
  auto afterOffer = [&](const QString& answer) {
    if (answer != name) {
      offerTaken = true;
      name = answer;
      if (!TrimBlanks(answer).isEmpty()) {
        CloseMedia(true, 1);
        p->ShowOpenErrors = true;
        OpenInPlayer(answer, moveTree);
      }
    } else if (p->AutoPlay) {
      p->Play();
    }
  };
  if (p->ContainerKind == 3 && p->ContainerSubKind == 100302 && p->HaaliRefused == 0 &&
      (p->AudioSubtypeKind == 901 || p->AudioSubtypeKind == 904) && p->FilterChoice &&
      p->FilterChoice->GetChoice(FormatKey::SplitterMPEG2PS, 0).compare(QLatin1String(kHaaliSplitter),
                                                                        Qt::CaseInsensitive) == 0 &&
      !p->IsSplitterAsChosen()) {
    p->Pause(false);
    afterOffer(OfferReconstruction(name, 1));
  }
  if (!offerTaken && KeyHolderSource) {
    if (SDXMediaSeekKeyClass* holder = KeyHolderSource();
        holder && (holder->AviIndexMissing != 0 || holder->AviKeyFlagsUnreliable != 0)) {
      p->Pause(false);
      afterOffer(OfferReconstruction(p->FileName, holder->AviKeyFlagsUnreliable != 0 ? 2 : 0));
    }
  }

  if (p->IsOpened() && addAsClip) {
    // A rebuilt file replaced the one that passed the check: it must pass too
    // before it joins the clips.
    bool joinable = true;
    if (offerTaken) {
      KsMediaInfo rebuilt;
      CopyMediaInfo(&rebuilt, mediaInfo_.get());
      joinable = CheckJoinable(&rebuilt, p->FileName);
    }
    if (joinable) {
      if (clipList_) clipList_->SetActiveClip(nullptr);
      AddSelectionAsClip(lastOfBatch);
    }
  }

  if (p->IsOpened() && p->IsPlaying()) {
    const int percent = int(std::trunc(double(p->Rate) * 100 + 0.0001));
    if (percent >= 400 && (percent >= 2000 || (options_ && options_->AlwaysSkipFrame4)) &&
        p->SplitterClsidInUse.compare(QLatin1String(kLavSplitter), Qt::CaseInsensitive) != 0 && p->Duration > 0.3)
      p->SetPosition(0.3);
  }
  return true;
}

QString TORVEWin::ProbeForOpen(KsMediaInfo* record, const QString& fileName) {
  QString name = fileName;
  if (!ProbeGood(record, fileName, this) && !(record->MediaT == 1 && record->Seekable == 0)) return name;
  bool timestampTest = false;
  if (record->Seekable != 0 && IsDvdSizeMpegPs(record)) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    record->Seekable = ProbeMpegTimestampBreak(fileName) ? 0 : 1;
    QApplication::restoreOverrideCursor();
    timestampTest = true;
  }
  if (record->Seekable == 0) {
    const QString answer = OfferReconstruction(fileName, timestampTest ? 1 : 0);
    if (answer != name) {
      name = answer;
      if (!TrimBlanks(answer).isEmpty()) ShowFileInBrowser(answer, false);
    }
  }
  return name;
}

QString TORVEWin::OfferReconstruction(const QString& fileName, int kind) {
  QString text;
  if (kind == 1) {
    text = Lang("Orve2", "NeedReconstruct");
  } else if (kind == 2) {
    text = Lang("Orve2", "DamagedFile") + QStringLiteral("\r\n\r\n- Index ") + Lang("Base", "Or") +
           QLatin1Char(' ') + Lang("Base", "Keyframe");
  } else {
    text = Lang("Orve2", "DamagedFile");
  }
  text += QStringLiteral("\r\n\r\n") + Lang("Orve2", "ReconstructNow");
  const int answer = Ask(text, Lang("Orve2", "Reconstruction") + QStringLiteral(" (&Y)"),
                         Lang("Orve1", "No") + QStringLiteral(" (&N)"), QString(), MsgBoxAsk, true, true);
  if (answer == MsgBoxResult1) return ReconstructMedia(fileName, 1);
  return fileName;
}

QString TORVEWin::ReconstructMedia(const QString& fileName, int autoRun) {
  if (player_) player_->Pause(false);
  QString output;
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TToolCommW tool(this);
    tool.IsMainFormMinimized = IsMainFormMinimized;
    CopyMediaInfo(tool.MediaInfo(), mediaInfo_.get());
    tool.SetSource(0, fileName, autoRun != 0);
    QApplication::restoreOverrideCursor();
    RunWorkWindow(&tool);
    output = tool.DestPath;
  }
  // The tool window's output is used as it names it: a name may begin or end
  // with a blank.
  if (TrimBlanks(output).isEmpty()) return QString();
  AddFileToFileList(output);
  return orv::FileInfo(output).isFile() ? output : QString();
}

bool TORVEWin::CheckJoinable(KsMediaInfo* record, const QString& fileName) {
  KsMediaInfo* reference = clipList_ ? clipList_->MediaInfo() : nullptr;
  if (reference && !reference->FileName.isEmpty() && reference->FileName == fileName) return true;
  if (!ProbeGood(record, fileName, this)) {
    QFile file;
    QString why;
    if (!orv::OpenFileForReading(&file, fileName, &why)) {
      // Every message about a file names it.
      QString text = Lang("Base", "FailFileInfo") + QStringLiteral("\r\n\r\n") + fileName;
      if (!why.isEmpty()) text += QStringLiteral("\r\n\r\n") + why;
      ShowOkMessage(text, true);
    } else {
      file.close();
      if ((record->Notices & 1) == 0)
        OwnerMessageBox(this, Lang("Orve1", "FileFmtUnknown") + QStringLiteral("\r\n\r\n") + fileName,
                        GetProductTitle(false), MB_OK);
    }
    return false;
  }
  if (!reference || reference->FileName.isEmpty()) return true;
  KsMISameChk check;
  check.BaseCaption = Lang("Orve1", "Clips");
  check.NewCaption = Lang("Base", "Open");
  if (CompareMediaInfo(reference, record, &check)) return true;
  bool newProject = false;
  if (DifferencesHook) {
    newProject = DifferencesHook(&check);
  } else {
    TMsgBoxPlacement placement;
    GetMsgBoxPlacement(&placement, this, true, true);
    int32_t ignore = 0, wantNew = 0;
    ShowMediaDifferences(this, GetProductTitle(false), Lang("Orve1", "FileDiff"), &ignore, &wantNew, &placement,
                         &check);
    newProject = wantNew != 0;
  }
  if (newProject && ConfirmProjectClose(nullptr, 2)) {
    project_->NewProject();
    return true;
  }
  return false;
}

void TORVEWin::AddSelectionAsClip(bool showEffect) {
  if (AddClipHandler) {
    AddClipHandler(showEffect);
  } else if (Commands().Find(QStringLiteral("MmAddClipClick"))) {
    // The Add Clip command's own work, with the slide only where asked (the
    // last file of a batch).
    AddClip(false, showEffect);
  } else {
    AddSelectionAsClipFallback(showEffect);
  }
}

// The player's selection becomes a clip at the end of the list; the clip
// commands take this over with their add or insert mode.
void TORVEWin::AddSelectionAsClipFallback(bool /*showEffect*/) {
  if (!player_ || !clipList_ || !player_->IsOpened()) return;
  SDXMediaPlayClass* p = player_.get();
  auto ms = [](double s) { return int32_t(std::trunc(s * 1000 + 0.4)); };
  double start = p->SelStart, end = p->SelEnd;
  if (!(end > start)) {
    start = 0;
    end = p->Duration;
  }
  auto clip = std::make_unique<SClipItem>();
  clip->SetFileName(p->FileName);
  if (mediaInfo_ && mediaInfo_->FileName == p->FileName) {
    clip->SetMediaL(mediaInfo_->MediaL);
    clip->SetMediaT(mediaInfo_->MediaT);
    clip->SetMediaE(mediaInfo_->MediaE);
    clip->SetKeyVS(mediaInfo_->KeyVS);
    clip->SetCodeVS(int32_t(mediaInfo_->CodeVS));
    clip->SetV_FPS(int32_t(mediaInfo_->V_FPS));
    clip->SetC_MT1(mediaInfo_->C_MT1);
    clip->SetU_Codecs(mediaInfo_->U_Codecs);
  }
  clip->SetTotalTime(ms(p->Duration));
  clip->SetStartTime(ms(start));
  clip->SetEndTime(EndSecondsToClipMs(end, p->Duration));
  if (clipList_->Add(clip.get())) clip.release();
}

}  // namespace orv
