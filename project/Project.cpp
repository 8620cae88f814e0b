#include "project/Project.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ProjectPlayer.h"
#include "project/SafeFile.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

const QString kProject = QStringLiteral("Project");
const QString kClip = QStringLiteral("Clip");
const QString kTemp = QStringLiteral("Temp");
const QString kLastSel = QStringLiteral("LastSelection");

// "Clip<i>", spelt into *name, which keeps its room from clip to clip.
const QString& ClipSection(int i, QString* name) {
  char16_t digits[12];
  char16_t* const end = digits + 12;
  char16_t* p = end;
  for (unsigned n = unsigned(i);; n /= 10) {
    *--p = char16_t(u'0' + n % 10);
    if (n < 10) break;
  }
  if (name->startsWith(kClip)) {
    name->truncate(kClip.size());
  } else {
    *name = kClip;
  }
  name->append(QStringView(p, end - p));
  return *name;
}

// The numbers n of the file's "Clip<n>" sections, in order, each once.
std::vector<int> ClipSectionNumbers(const ProjectIniDoc& doc) {
  std::vector<int> numbers;
  QString name;
  for (size_t i = 0; i < doc.SectionCount(); ++i) {
    // A name in ASCII, as the program writes them, is widened into one
    // buffer; any other is read as a path.
    const QByteArrayView bytes = doc.SectionNameBytes(i);
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
      name.resize(bytes.size());
      std::copy(bytes.begin(), bytes.end(), name.begin());
    } else {
      name = PathFromNative(bytes);
    }
    if (name.size() <= kClip.size() || !name.startsWith(kClip, Qt::CaseInsensitive)) continue;
    // Only the number as the program writes it: digits without a leading zero.
    const QStringView digits = QStringView(name).sliced(kClip.size());
    if (digits.size() > 1 && digits.front() == u'0') continue;
    bool ok = std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int n = ok ? digits.toInt(&ok) : -1;
    if (ok) numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

int32_t CodeInRange(int32_t v, int32_t hi) { return (v < -1 || v > hi) ? -1 : v; }

QString LineBreakText(const QString& value) {
  QString shown = value;
  shown.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  return GetLangText(QStringLiteral("Orve1"), QStringLiteral("NameHasLineBreak")) + QStringLiteral("\r\n") + shown;
}

// Writes a text value unless it holds a line break; then the message for it
// goes to *error.
bool PutText(ProjectIniDoc& doc, int section, const QString& key, const QString& value, QString* error) {
  if (!ProjectIniDoc::IsStorableValue(value)) {
    *error = LineBreakText(value);
    return false;
  }
  doc.WriteString(section, key, value);
  return true;
}

QString Orve1Text(const char* key) { return GetLangText(QStringLiteral("Orve1"), QString::fromLatin1(key)); }

// Why a file could not be read as a project, from the reason ReadRegularFile
// gave, followed by the path.
QString ReadFailureText(const QString& path, int error) {
  QString why;
  switch (error) {
    case ENOENT: why = Orve1Text("FileNotExist"); break;
    case EISDIR: why = Orve1Text("IsFolder"); break;
    case EINVAL: why = Orve1Text("NotRegularFile"); break;
    case EFBIG: why = Orve1Text("ProjectTooLarge"); break;
    default: why = Orve1Text("FileCannotBeRead") + QLatin1Char(' ') + QString::fromLocal8Bit(strerror(error)); break;
  }
  return why + QStringLiteral("\r\n") + path;
}

}  // namespace

SOrveProject::SOrveProject() { PickTempFileName(); }

SOrveProject::~SOrveProject() = default;

void SOrveProject::SetProjectFileName(const QString& path) {
  if (path == projectFileName_) return;
  projectFileName_ = path;
  if (OnProjectNameChange) OnProjectNameChange(this);
}

bool SOrveProject::DeleteFileIfExists(const QString& path) {
  if (path.isEmpty()) return true;
  const QByteArray name = orv::NativePath(path);
  return unlink(name.constData()) == 0 || errno == ENOENT;
}

// ---- building blocks ----

bool SOrveProject::OpenForWrite(const QString& path, bool force) {
  lastError_.clear();
  if (!ClipList) return false;
  iniFile_.reset();
  // The old file stays until the new one is complete (CloseFile renames over
  // it). A read-only file is still only replaced when forced, as a plain
  // overwrite would have failed.
  const QByteArray name = orv::NativePath(path);
  if (!force && orv::FileInfo::exists(path) && access(name.constData(), W_OK) != 0) {
    lastError_ = QStringLiteral("%1\r\n%2").arg(QString::fromLocal8Bit(strerror(errno)), path);
    return false;
  }
  iniFile_ = std::make_unique<ProjectIniDoc>();
  iniPath_ = path;
  iniForce_ = force;
  return true;
}

bool SOrveProject::OpenForUpdate(const QString& path) {
  iniFile_.reset();
  QByteArray bytes;
  if (orv::FileInfo::exists(path) || orv::FileInfo(path).isSymLink()) {
    if (!ReadRegularFile(path, ProjectIniDoc::MaxBytes(), &bytes)) return false;
  }
  auto doc = std::make_unique<ProjectIniDoc>(ProjectIniDoc::Parse(bytes));
  // Written back, a document that lacks sections of its file would drop them.
  if (!doc->Complete()) return false;
  iniFile_ = std::move(doc);
  iniPath_ = path;
  iniForce_ = true;
  return true;
}

bool SOrveProject::OpenForLoad(const QString& path) {
  lastError_.clear();
  if (!ClipList) return false;
  loading_ = true;
  iniFile_.reset();
  // The document a check of this very file just read, while the file is
  // unchanged.
  std::unique_ptr<ProjectIniDoc> checked = std::move(checkedDoc_);
  if (checked && checkedPath_ == path && checkedStamp_ == StampOf(path)) {
    iniFile_ = std::move(checked);
    iniPath_ = path;
    return true;
  }
  checked.reset();
  QByteArray bytes;
  int error = 0;
  if (!ReadRegularFile(path, ProjectIniDoc::MaxBytes(), &bytes, &error)) {
    lastError_ = ReadFailureText(path, error);
    return false;
  }
  auto doc = std::make_unique<ProjectIniDoc>(ProjectIniDoc::Parse(bytes));
  bytes.clear();
  // A file of more sections than its size allows is refused whole: reading
  // it up to the bound would drop its last clips without a word, and the
  // next save would write the shorter list.
  if (!doc->Complete()) {
    lastError_ = Orve1Text("ProjectTooManySections") + QStringLiteral("\r\n") + path;
    return false;
  }
  iniFile_ = std::move(doc);
  iniPath_ = path;
  return true;
}

bool SOrveProject::CloseFile() {
  if (!iniFile_) return false;
  if (iniFile_->Overflowed()) {
    // Nothing is written that could not be read again.
    iniFile_.reset();
    lastError_ = Orve1Text("ProjectTooLarge") + QStringLiteral("\r\n") + iniPath_;
    return false;
  }
  const QByteArray bytes = iniFile_->Serialize();
  iniFile_.reset();
  QString why;
  const bool ok = ReplaceFileContents(iniPath_, bytes, &why);
  if (!ok) lastError_ = why;
  return ok;
}

void SOrveProject::CloseAfterLoad() {
  loading_ = false;
  iniFile_.reset();
}

bool SOrveProject::Put(const QString& section, const QString& key, const QString& value) {
  return PutText(*iniFile_, iniFile_->AddSection(section), key, value, &lastError_);
}

bool SOrveProject::WriteClips() {
  if (!ClipList || !iniFile_) return false;
  iniFile_->WriteInteger(kProject, QStringLiteral("Version"), version_);
  iniFile_->WriteInteger(kClip, QStringLiteral("ClipCount"), ClipList->GetCount());
  ProjectIniDoc& doc = *iniFile_;
  QString section;
  for (int i = 0; i < ClipList->GetCount(); ++i) {
    const SClipItem* c = ClipList->GetItem(i);
    const int s = doc.AddSection(ClipSection(i, &section));
    if (!PutText(doc, s, QStringLiteral("FileName"), c->FileName(), &lastError_)) return false;
    iniFile_->WriteInteger(s, QStringLiteral("TotalTime"), c->TotalTime());
    iniFile_->WriteInteger(s, QStringLiteral("StartTime"), c->StartTime());
    iniFile_->WriteInteger(s, QStringLiteral("EndTime"), c->EndTime());
    if (!PutText(doc, s, QStringLiteral("ClipImage"), c->ThumbnailText(), &lastError_)) return false;
    iniFile_->WriteInteger(s, QStringLiteral("MediaL"), c->MediaL());
    iniFile_->WriteInteger(s, QStringLiteral("MediaT"), c->MediaT());
    iniFile_->WriteInteger(s, QStringLiteral("MediaE"), c->MediaE());
    iniFile_->WriteInteger(s, QStringLiteral("CodeVS"), c->CodeVS());
    iniFile_->WriteInteger(s, QStringLiteral("KeyVS"), c->KeyVS());
    iniFile_->WriteInteger(s, QStringLiteral("V_FPS"), c->V_FPS());
    iniFile_->WriteInteger(s, QStringLiteral("C_MT1"), c->C_MT1());
    if (!PutText(doc, s, QStringLiteral("U_Codecs"), c->U_Codecs(), &lastError_)) return false;
    if (doc.Overflowed()) break;
  }
  if (doc.Overflowed()) {
    lastError_ = Orve1Text("ProjectTooLarge") + QStringLiteral("\r\n") + iniPath_;
    return false;
  }
  return true;
}

bool SOrveProject::WriteLastSelection() {
  ProjectPlayer* player = ClipList ? ClipList->Player : nullptr;
  if (!iniFile_ || !player) return false;
  const QString file = TrimBlanks(player->FileName());
  // A name with a line break cannot be stored; the selection is then simply
  // not remembered, which costs the user nothing else.
  if (!ProjectIniDoc::IsStorableValue(file)) return true;
  iniFile_->WriteString(kLastSel, QStringLiteral("FileName"), file);
  iniFile_->WriteInteger(kLastSel, QStringLiteral("TotalTime"), SecondsToClipMs(player->Duration()));
  iniFile_->WriteInteger(kLastSel, QStringLiteral("StartTime"), SecondsToClipMs(player->SelStart()));
  iniFile_->WriteInteger(kLastSel, QStringLiteral("EndTime"), EndSecondsToClipMs(player->SelEnd(), player->Duration()));
  return true;
}

bool SOrveProject::WriteLastPosition() {
  ProjectPlayer* player = ClipList ? ClipList->Player : nullptr;
  if (!iniFile_ || !player) return false;
  if (!ProjectIniDoc::IsStorableValue(TrimBlanks(player->FileName()))) return true;
  iniFile_->WriteInteger(kLastSel, QStringLiteral("LastPosition"), SecondsToClipMs(player->LastPosition()));
  return true;
}

bool SOrveProject::ReadClips() {
  if (!ClipList || !iniFile_) return false;
  const ProjectIniDoc& doc = *iniFile_;
  const int32_t version = doc.ReadInteger(kProject, QStringLiteral("Version"), 0);
  const int32_t count = doc.ReadInteger(kClip, QStringLiteral("ClipCount"), 0);
  // Every clip is made before the list changes, so the list is replaced only
  // by a file that was read completely. Only the clip sections the file
  // holds are visited: the count is a word of the file, not a loop bound.
  std::vector<std::unique_ptr<SClipItem>> clips;
  QString section;
  for (const int i : ClipSectionNumbers(doc)) {
    if (i >= count) break;
    const int s = doc.FindSection(ClipSection(i, &section));
    const QString file = doc.ReadString(s, QStringLiteral("FileName"), QString());
    const int32_t total = doc.ReadInteger(s, QStringLiteral("TotalTime"), 0);
    const int32_t start = doc.ReadInteger(s, QStringLiteral("StartTime"), 0);
    const int32_t end = doc.ReadInteger(s, QStringLiteral("EndTime"), 0);
    if (file.isEmpty() || total == 0 || !(start < end)) continue;
    auto c = std::make_unique<SClipItem>();
    c->SetFileName(file);
    c->SetMediaL(CodeInRange(doc.ReadInteger(s, QStringLiteral("MediaL"), -1), 4));
    c->SetMediaT(CodeInRange(doc.ReadInteger(s, QStringLiteral("MediaT"), -1), 18));
    c->SetMediaE(CodeInRange(doc.ReadInteger(s, QStringLiteral("MediaE"), -1), 21));
    c->SetCodeVS(doc.ReadInteger(s, QStringLiteral("CodeVS"), -1));
    c->SetKeyVS(doc.ReadInteger(s, QStringLiteral("KeyVS"), 0));
    c->SetV_FPS(doc.ReadInteger(s, QStringLiteral("V_FPS"), 0));
    c->SetC_MT1(doc.ReadInteger(s, QStringLiteral("C_MT1"), 0));
    c->SetU_Codecs(doc.ReadString(s, QStringLiteral("U_Codecs"), QString()));
    c->SetTotalTime(total);
    c->SetStartTime(start);
    c->SetEndTime(end);
    const QString image = doc.ReadString(s, QStringLiteral("ClipImage"), QString());
    if (!image.isEmpty()) c->SetThumbnailText(image);
    clips.push_back(std::move(c));
  }
  version_ = version;
  ClipList->Clear();
  ClipList->AddAll(clips);
  return true;
}

bool SOrveProject::ReadTempInfo() {
  if (!iniFile_) return false;
  tempChanged_ = iniFile_->ReadInteger(kTemp, QStringLiteral("Changed"), 0);
  tempPjFileName_ = iniFile_->ReadString(kTemp, QStringLiteral("PjFileName"), QString());
  loadedCount_ = iniFile_->ReadInteger(kTemp, QStringLiteral("Loaded"), 0);
  return true;
}

bool SOrveProject::WriteTempInfo() {
  if (!ClipList || !iniFile_) return false;
  iniFile_->WriteInteger(kTemp, QStringLiteral("Changed"), ClipList->Modified() ? 1 : 0);
  return Put(kTemp, QStringLiteral("PjFileName"), projectFileName_);
}

bool SOrveProject::WriteLoadedCount(int32_t n) {
  if (!iniFile_) return false;
  iniFile_->WriteInteger(kTemp, QStringLiteral("Loaded"), n);
  return true;
}

bool SOrveProject::ReadLastSelection() {
  if (!ClipList || !iniFile_) return false;
  const QString file = iniFile_->ReadString(kLastSel, QStringLiteral("FileName"), QString());
  const int32_t total = iniFile_->ReadInteger(kLastSel, QStringLiteral("TotalTime"), 0);
  const int32_t start = iniFile_->ReadInteger(kLastSel, QStringLiteral("StartTime"), 0);
  const int32_t end = iniFile_->ReadInteger(kLastSel, QStringLiteral("EndTime"), 0);
  // The clip is opened in the player: only a regular file will do.
  if (file.isEmpty() || !IsRegularFile(file) || total == 0 || !(start < end)) return false;
  auto* c = new SClipItem;
  c->SetFileName(file);
  c->SetTotalTime(total);
  c->SetStartTime(start);
  c->SetEndTime(static_cast<int32_t>(std::min<int64_t>(int64_t(start) + 100, total)));
  c->SavedEndTime = end;
  if (!ClipList->Add(c)) {
    delete c;
    return false;
  }
  return true;
}

int32_t SOrveProject::ReadLastPosition() {
  if (!iniFile_) return 0;
  return iniFile_->ReadInteger(kLastSel, QStringLiteral("LastPosition"), 0);
}

void SOrveProject::RestoreLastSelection(bool hasSelection, int32_t lastPosition, bool openMedia) {
  if (!ClipList) return;
  const bool wasLoading = loading_;
  loading_ = true;
  ProjectPlayer* player = ClipList->Player;
  int n = -1;
  if (hasSelection && ClipList->GetCount() > 0) {
    SClipItem* c = ClipList->GetItem(ClipList->GetCount() - 1);
    if (openMedia) {
      ClipList->SetActiveClip(c);
      ClipList->SetActiveClip(nullptr);
      if (player) {
        player->SetSelEnd(c->SavedEndTime / 1000.0);
        player->UpdateSelectionBar();
        if (lastPosition > 0 && c->TotalTime() >= lastPosition) {
          player->SetPosition(lastPosition / 1000.0);
          player->NotifySeeked();
          player->UpdatePositionDisplay();
        }
      }
      for (int i = 0; i < ClipList->GetCount(); ++i) {
        if (ClipList->GetItem(i)->FileName() == c->FileName()) {
          n = i;
          break;
        }
      }
    } else if (player) {
      player->Close();
    }
    ClipList->Remove(c);
  } else {
    const QString open = player ? player->FileName() : QString();
    for (int i = 0; i < ClipList->GetCount(); ++i) {
      if (!open.isEmpty() && ClipList->GetItem(i)->FileName() == open) {
        n = i;
        break;
      }
    }
    if (n < 0 && player) player->Close();
  }
  ClipList->RefreshMediaInfo(n < 0 ? 0 : n);
  loading_ = wasLoading;
}

// ---- operations ----

bool SOrveProject::SaveToFile(const QString& path) {
  lastError_.clear();
  if (!ProjectIniDoc::IsStorableValue(path)) {
    lastError_ = LineBreakText(path);
    return false;
  }
  bool ok = OpenForWrite(path, false);
  ok = ok && WriteClips();
  if (ok) {
    WriteLastSelection();
    WriteLastPosition();
  }
  if (ok) {
    ok = CloseFile();
  } else {
    iniFile_.reset();  // nothing of a failed save reaches the disk
  }
  if (!ok) return false;
  SetProjectFileName(path);
  ClipList->SetModified(false);
  SaveTemp();
  return true;
}

bool SOrveProject::LoadFromFile(const QString& path) {
  if (!ClipList) return false;
  ClipList->AutoMediaInfo = false;
  bool read = OpenForLoad(path) && HasProjectSections(path);
  read = read && ReadClips();
  bool hasSelection = false;
  int32_t lastPosition = 0;
  if (read) {
    hasSelection = ReadLastSelection();
    lastPosition = ReadLastPosition();
  }
  CloseAfterLoad();
  ClipList->AutoMediaInfo = true;
  if (!read) return false;  // the list and the project name stay as they were
  const bool filled = FillMissingMediaCodes();
  SetProjectFileName(path);
  ClipList->SetModified(false);
  RestoreLastSelection(hasSelection, lastPosition, true);
  ClipList->SetModified(false);
  SaveTemp();
  if (filled) ClipList->SetModified(true);
  return true;
}

bool SOrveProject::HasProjectSections(const QString& path) {
  // A file without either section is no project: reading it would only
  // empty the list.
  if (iniFile_ && (iniFile_->HasSection(kProject) || iniFile_->HasSection(kClip))) return true;
  lastError_ = GetLangText(QStringLiteral("Orve1"), QStringLiteral("NotProjectFile")) + QStringLiteral("\r\n") + path;
  return false;
}

bool SOrveProject::IsProjectFile(const QString& path) {
  const FileStamp stamp = StampOf(path);
  const bool ok = OpenForLoad(path) && HasProjectSections(path);
  if (ok && stamp.size >= 0 && StampOf(path) == stamp) {
    checkedDoc_ = std::move(iniFile_);
    checkedPath_ = path;
    checkedStamp_ = stamp;
  }
  CloseAfterLoad();
  return ok;
}

SOrveProject::FileStamp SOrveProject::StampOf(const QString& path) {
  struct stat st;
  if (stat(orv::NativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void SOrveProject::NewProject() {
  SaveLastSelection();
  SetProjectFileName(QString());
  ResetVersion();
  if (ClipList) {
    BatchUpdate = true;
    ClipList->Clear();
    ClipList->SetModified(false);
    BatchUpdate = false;
  }
  DeleteFileIfExists(tempFileName_);
}

bool SOrveProject::FillMissingMediaCodes() {
  if (!ClipList) return false;
  const bool wasLoading = loading_;
  loading_ = true;
  bool changed = false;
  KsMediaInfo info;
  for (int i = 0; i < ClipList->GetCount(); ++i) {
    SClipItem* c = ClipList->GetItem(i);
    if (c->MediaL() != -1 && c->MediaT() != -1 && c->MediaE() != -1 && c->CodeVS() != -1) continue;
    // Only regular files are probed: a FIFO or device would block here.
    if (!IsRegularFile(c->FileName())) continue;
    if (!ProbeMediaFile(c->FileName(), &info, nullptr)) continue;
    c->SetMediaL(info.MediaL);
    c->SetMediaT(info.MediaT);
    c->SetMediaE(info.MediaE);
    c->SetCodeVS(static_cast<int32_t>(info.CodeVS));
    c->SetKeyVS(info.KeyVS);
    c->SetV_FPS(static_cast<int32_t>(info.V_FPS));
    c->SetC_MT1(info.C_MT1);
    c->SetU_Codecs(info.U_Codecs);
    changed = true;
  }
  info.Clear();
  loading_ = wasLoading;
  return changed;
}

// ---- temporary autosave project ----

QString SOrveProject::GetTempDir() { return AddTrailingBackslash(GetAppDataSubfolder(QStringLiteral("Orv Editor"))); }

void SOrveProject::PickTempFileName() {
  const QString dir = GetTempDir();
  for (int n = 0;; ++n) {
    const QString name = dir + QStringLiteral("orve_tp_%1.orveproj").arg(n);
    if (!orv::FileInfo::exists(name) && !orv::FileInfo(name).isSymLink()) {
      tempFileName_ = name;
      return;
    }
  }
}

void SOrveProject::SetTempFileName(const QString& path) {
  if (!tempFileName_.isEmpty() && tempFileName_ != path) DeleteFileIfExists(tempFileName_);
  tempFileName_ = path;
}

bool SOrveProject::SaveTemp() {
  if (IsBusy()) return true;
  return WriteAutosave();
}

bool SOrveProject::WriteAutosave() {
  if (!ClipList) return false;
  const QString keepError = lastError_;
  // The old file is replaced only by a complete new one (CloseFile): a
  // write that fails leaves the last autosave as it was.
  bool ok = OpenForWrite(tempFileName_, true) && WriteClips();
  if (ok) {
    WriteTempInfo();
    WriteLastSelection();
    WriteLastPosition();
    ok = CloseFile();
  } else {
    iniFile_.reset();
  }
  if (ok) {
    lastError_ = keepError;
    autosaveFailureTold_ = false;
  } else {
    AutosaveFailed(lastError_);
  }
  return ok;
}

void SOrveProject::AutosaveFailed(const QString& why) {
  if (autosaveFailureTold_ || Closing) return;
  autosaveFailureTold_ = true;
  if (OnAutosaveFailure) OnAutosaveFailure(why);
}

void SOrveProject::SaveLastSelection() {
  if (IsBusy()) return;
  // No autosave on disk although there are clips or a project to name: its
  // writes failed. A file of the selection alone would be adopted by the
  // next start as an empty list; the whole autosave is written instead, or
  // nothing.
  if (ClipList && (ClipList->GetCount() > 0 || !projectFileName_.isEmpty()) &&
      !orv::FileInfo::exists(tempFileName_) && !orv::FileInfo(tempFileName_).isSymLink()) {
    WriteAutosave();
    return;
  }
  auto update = [this](const QString& path) {
    if (OpenForUpdate(path)) {
      WriteLastSelection();
      WriteLastPosition();
      CloseFile();
    }
  };
  // Only the autosave file: the user's project file changes only when the
  // user saves it.
  update(tempFileName_);
}

bool SOrveProject::LoadTemp() {
  if (!ClipList) return false;
  tempChanged_ = 0;
  tempPjFileName_.clear();
  loadedCount_ = 0;
  keptAutosave_.clear();
  const bool existed = orv::FileInfo::exists(tempFileName_) || orv::FileInfo(tempFileName_).isSymLink();
  ClipList->AutoMediaInfo = false;
  const bool read = OpenForLoad(tempFileName_) && ReadClips();
  bool hasSelection = false;
  int32_t lastPosition = 0;
  if (read) {
    ReadTempInfo();
    if (tempPjFileName_.isEmpty() && ClipList->GetCount() == 0) tempChanged_ = 0;
    hasSelection = ReadLastSelection();
    lastPosition = ReadLastPosition();
  }
  const QString readError = lastError_;
  CloseAfterLoad();
  ClipList->AutoMediaInfo = true;
  if (!existed) ResetVersion();
  // A file that is there but cannot be read holds clips this copy does not
  // have: it is neither deleted nor overwritten by the next autosave, but
  // kept under a name of its own, and the window tells the user where.
  if (existed && !read) KeepUnreadAutosave();
  const bool filled = FillMissingMediaCodes();

  // The counter counts loads of this file that did not complete; it is on
  // disk before anything risky (opening media) happens. Only a file that was
  // read is counted: its clips are in the list then. At the fifth restore
  // in a row that did not complete, the media stay closed and the file is
  // replaced by a fresh autosave of the clips read (without the counter)
  // once the restore is done; until that is written whole, the old file
  // stays.
  loadedCount_ += 1;
  const bool renew = read && loadedCount_ >= 5;
  bool openMedia = !renew && loadedCount_ < 2;
  if (read && !renew && IsRegularFile(tempFileName_)) {
    if (!(OpenForUpdate(tempFileName_) && WriteLoadedCount(loadedCount_) && CloseFile())) {
      // The file cannot be written (a full disk, a file size limit): it is
      // kept, since it holds the clips, and without a counter on disk the
      // media stay closed, so that a restore that fails cannot repeat.
      iniFile_.reset();
      openMedia = false;
      AutosaveFailed(lastError_);
    }
  }

  const bool wasLoading = loading_;
  loading_ = true;
  projectFileName_ = QStringLiteral("x");
  SetProjectFileName(tempPjFileName_);
  ClipList->SetModified(tempChanged_ != 0);
  RestoreLastSelection(hasSelection, lastPosition, openMedia);
  ClipList->SetModified(tempChanged_ != 0);
  loading_ = wasLoading;

  if (renew) {
    WriteAutosave();
  } else if (read && IsRegularFile(tempFileName_)) {
    if (OpenForUpdate(tempFileName_) && WriteLoadedCount(0)) {
      CloseFile();
    } else {
      iniFile_.reset();
    }
  }
  if (filled) ClipList->SetModified(true);
  if (!keptAutosave_.isEmpty()) lastError_ = readError;
  return read;
}

void SOrveProject::KeepUnreadAutosave() {
  // Beside the autosave, under a name that neither the clean-up of unclaimed
  // autosaves ("orve_tp_*") nor a later pick of a temporary name touches.
  const QString dir = orv::FileInfo(tempFileName_).absolutePath() + QLatin1Char('/');
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const QByteArray from = orv::NativePath(tempFileName_);
  for (int n = 0; n < 1000; ++n) {
    const QString kept = dir + QStringLiteral("unread_autosave_%1%2.orveproj")
                                   .arg(stamp, n == 0 ? QString() : QStringLiteral("_%1").arg(n));
    const QByteArray to = orv::NativePath(kept);
    // link, then unlink: an existing file of the kept name is never replaced.
    if (link(from.constData(), to.constData()) == 0) {
      unlink(from.constData());
      keptAutosave_ = kept;
      return;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: rename, after a look for the name.
    if (!orv::FileInfo::exists(kept) && !orv::FileInfo(kept).isSymLink() && rename(from.constData(), to.constData()) == 0) {
      keptAutosave_ = kept;
      return;
    }
    break;
  }
  // It cannot be moved (a folder that cannot be written): it stays where it
  // is, and this copy autosaves under another name so as not to replace it.
  keptAutosave_ = tempFileName_;
  PickTempFileName();
}

QString SOrveProject::GetOrveDocDir() {
  const QString dir = GetDocumentsSubfolder(QStringLiteral("Orv Editor"));
  ForceDirectoriesPath(dir);
  return AddTrailingBackslash(dir);
}

QString SOrveProject::GetMyVideosDir() { return AddTrailingBackslash(GetVideosPath()); }

}  // namespace orv
