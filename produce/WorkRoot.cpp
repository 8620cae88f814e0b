/*
 * Turns a filled-in production request into a running producer thread. A lossless request picks
 * the producer from the output family, lets tests over its clips override that pick, then binds
 * texts and settings, fills in clip records and launches; a tool request picks its thread from
 * ToolMode and skips the clip steps. Binding has to come before filling and launching, because the
 * filler works through the Thread member that binding sets. After a launch the request reaches the
 * thread only through the shared link, whose mutex guards the thread pointer and the ended flag.
 */
#include "produce/WorkRoot.h"

#include "mediainfo/Mp4Handle.h"
#include "mediainfo/ProduceMask.h"
#include "produce/PdceLLessAvi.h"
#include "produce/PdceLLessFfm.h"
#include "produce/PdceLLessMp4.h"
#include "produce/PdceLLessWmv.h"
#include "produce/PdceRebuild.h"
#include "produce/PdceWMSyncRdrWmv.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"

namespace orv {
namespace {

// The range check has to come before the cast: a uint8_t keeps only the low eight bits, so 261
// would otherwise be tested as family 5 and -1 as 255.
bool InMp4FlvMkvGroup(int32_t family) { return family >= 0 && family <= 255 && IsMp4FlvMkvFamily(static_cast<uint8_t>(family)); }

// The caller owns the returned thread until LaunchThread takes it over; kinds without a class here
// give null.
SPdceLLessThread* CreateLLessThread(PdceProducerKind kind) {
  switch (kind) {
    case PdceProducerKind::Ffm:
      return new SPdceLLessFfmThread;
    case PdceProducerKind::Mp4:
      return new SPdceLLessMp4Thread;
    case PdceProducerKind::Avi:
      return new SPdceLLessAviThread;
    case PdceProducerKind::Wmv:
      return new SPdceLLessWmvThread;
    default:
      return nullptr;
  }
}

}  // namespace

bool IsProducerAvailable(PdceProducerKind kind) {
  switch (kind) {
    case PdceProducerKind::Ffm:
    case PdceProducerKind::Mp4:
    case PdceProducerKind::Avi:
    case PdceProducerKind::Wmv:
      return true;
    default:
      return false;
  }
}

SWorkRoot::SWorkRoot() = default;
SWorkRoot::~SWorkRoot() = default;

bool SWorkRoot::BindThread(SPdceRootThread* thread) {
  // Stored before the null check, so binding null also clears a pointer left from an earlier bind.
  Thread = thread;
  if (!thread) return false;
  thread->SourcePath = SourcePath;
  thread->DestinationPath = DestinationPath;
  thread->Method = Method;
  thread->Rotation = Rotation;
  return true;
}

void SWorkRoot::Stop() {
  Stopped = 1;
  if (!link_) return;
  // Held until StopByUser returns, so the pointer tested below cannot be changed meanwhile by code
  // that takes the same mutex.
  std::lock_guard lock(link_->Mutex);
  if (!link_->Thread) return;
  try {
    link_->Thread->StopByUser();
  } catch (...) {
    if (OnLog) OnLog("* Library or Thread Serious Error");
    SeriousError = 1;
  }
}

bool SWorkRoot::Start() { return true; }

void SWorkRoot::BuildClipList() {
  if (!ClipItems[0]) return;
  OwnClipList = std::make_unique<SClipList>();
  for (SClipItem* item : ClipItems) {
    // The array is filled from the front: an item placed after a null slot is ignored.
    if (!item) break;
    auto* copy = new SClipItem;
    copy->Assign(item);
    // The list owns the copy only if Add accepts it; a refused copy has to be freed here.
    if (!OwnClipList->Add(copy)) delete copy;
  }
}

bool SWorkRoot::AskTerminateOnError(
    const std::function<bool(const QString& text, const QString& caption)>& askYesNo) const {
  if (!SeriousError || !askYesNo) return false;
  return askYesNo("Library or Thread serious error.  Terminate ?", "Error");
}

bool SWorkRoot::ThreadRunning() const {
  if (!link_) return false;
  std::lock_guard lock(link_->Mutex);
  return !link_->Ended;
}

bool SWorkRoot::LaunchThread(SPdceRootThread* thread) {
  // Cleared on every path, since a thread that runs frees itself and the pointer would dangle.
  Thread = nullptr;
  if (!thread) return false;
  thread->OnLog = OnLog;
  thread->OnProgress = OnProgress;
  thread->OnClipDone = OnClipDone;
  thread->OnFinished = OnFinished;
  thread->Dispatcher = Dispatcher ? Dispatcher : DefaultUiDispatcher();
  // Callbacks and link must be in place before Resume: once it succeeds, the thread may finish and
  // free itself at any moment, so nothing below touches it on success.
  link_ = thread->Link();
  if (!thread->Resume()) {
    delete thread;
    link_.reset();
    return false;
  }
  return true;
}

// Setting null gives back the reference still held on the handle.
SWorkLLess::~SWorkLLess() { SetMp4Handle(nullptr); }

void SWorkLLess::SetMp4Handle(SMP4v2Handle* handle) { SetMp4HandleRef(mp4Handle_, handle); }

bool SWorkLLess::BindThread(SPdceRootThread* thread) {
  if (!SWorkRoot::BindThread(thread)) return false;
  // A thread of another class gives null here; binding still succeeds, just without the bitrates
  // and pass number.
  auto* lless = dynamic_cast<SPdceLLessThread*>(thread);
  LLessThread = lless;
  if (lless) {
    lless->PrevVideoBitrate = PrevVideoBitrate;
    lless->PrevAudioBitrate = PrevAudioBitrate;
    lless->PassNumber = PassNumber;
  }
  return true;
}

// ClipList wins over the private copy. Without it, the clip tests find nothing until BuildClipList
// has run, as ChooseProducer ensures.
const SClipList* SWorkLLess::TestedClips() const { return ClipList ? ClipList : OwnClipList.get(); }

bool SWorkLLess::HasReaderMismatch() const {
  const SClipList* list = TestedClips();
  if (!list) return false;
  for (int i = 0; i < list->GetCount(); ++i) {
    int32_t reader = list->GetItem(i)->MediaL();
    // Readers 1, 2 and 3 each suit one output family (1, 2 and 5), and reader 4 suits none. Other
    // reader values never count as a mismatch.
    if (reader == 4 || (reader == 1 && Family != 1) || (reader == 2 && Family != 2) ||
        (reader == 3 && Family != 5)) {
      return true;
    }
  }
  return false;
}

bool SWorkLLess::HasFamilyMismatch() const {
  const SClipList* list = TestedClips();
  if (!list) return false;
  for (int i = 0; i < list->GetCount(); ++i) {
    const SClipItem* c = list->GetItem(i);
    // Clips with CodeVS 0 or already of the output family cannot mismatch. Of the rest, MediaT 1
    // always does, even towards a family outside the group: MediaT 1 into Family 2 answers true.
    if (c->CodeVS() == 0 || c->MediaT() == Family) continue;
    // Such clips keep their video in another NAL framing than the output needs.
    if (InMp4FlvMkvGroup(c->MediaT()) != InMp4FlvMkvGroup(Family) || c->MediaT() == 1) return true;
  }
  return false;
}

bool SWorkLLess::HasClipDifferences() const {
  const SClipList* list = TestedClips();
  if (!list || list->GetCount() == 0) return false;
  const SClipItem* first = list->GetItem(0);
  for (int i = 1; i < list->GetCount(); ++i) {
    const SClipItem* c = list->GetItem(i);
    // Further cuts of the first clip's file need no comparison. For another file, equal CodeVS is
    // not enough: a nonzero KeyVS on either side also counts as a difference.
    if (c->CodeVS() == 0 || c->FileName() == first->FileName()) continue;
    if (c->CodeVS() != first->CodeVS() || c->KeyVS() != 0 || first->KeyVS() != 0) return true;
  }
  if (!InMp4FlvMkvGroup(Family)) {
    // Starts at 0, unlike the loop above, so a single clip can already answer true when the output
    // lies outside the group.
    for (int i = 0; i < list->GetCount(); ++i) {
      const SClipItem* c = list->GetItem(i);
      if (c->CodeVS() != 0 && InMp4FlvMkvGroup(c->MediaT())) return true;
    }
  }
  return false;
}

bool SWorkLLess::FillThreadClips() {
  if (!Thread || (!ClipList && !ClipItems[0])) return false;
  Thread->ClearClips();
  if (ClipList) {
    for (int i = 0; i < ClipList->GetCount(); ++i) {
      const SClipItem* c = ClipList->GetItem(i);
      Thread->AddClip(c->FileName(), c->StartTime(), 1, c->TotalTime(), c->EndTime());
    }
    return true;
  }
  // Reads ClipItems rather than the private copy, because ClipFlags is matched to the items by
  // index.
  for (int i = 0; i < kMaxClipItems && ClipItems[i]; ++i) {
    const SClipItem* c = ClipItems[i];
    Thread->AddClip(c->FileName(), c->StartTime(), ClipFlags[i], c->TotalTime(), c->EndTime());
  }
  return true;
}

PdceProducerKind SWorkLLess::FirstChoice() const {
  switch (Family) {
    case 0:
      return PdceProducerKind::None;
    case 1:
      return PdceProducerKind::Avi;
    case 2:
      return PdceProducerKind::Wmv;
    case 5:
      return IsMp4SubType(SubType) ? PdceProducerKind::Mp4 : PdceProducerKind::Ffm;
    default:
      return (Family >= 3 && Family <= 18) ? PdceProducerKind::Ffm : PdceProducerKind::None;
  }
}

PdceProducerKind SWorkLLess::ChooseProducer() {
  // Has to run before the tests below, which would otherwise see no clips when only ClipItems is
  // set.
  if (!ClipList) BuildClipList();
  PdceProducerKind kind = FirstChoice();
  bool familyMismatch = HasFamilyMismatch();
  bool differences = HasClipDifferences();
  // One finding is enough to fall back to Ffm. For example, Family 5 with SubType 8 first gives
  // Mp4, but a clip with MediaT 1 and a nonzero CodeVS is a family mismatch, so the result is Ffm.
  if (kind != PdceProducerKind::Ffm && (familyMismatch || differences || Rotation != 0 || HasReaderMismatch())) {
    kind = PdceProducerKind::Ffm;
  }
  return kind;
}

bool SWorkLLess::Start() {
  PdceProducerKind kind = ChooseProducer();
  if (kind == PdceProducerKind::None || !IsProducerAvailable(kind)) return false;
  SPdceLLessThread* thread = CreateLLessThread(kind);
  if (!thread) return false;
  if (kind == PdceProducerKind::Mp4) thread->SetMp4Handle(mp4Handle_);
  if (!BindThread(thread)) {
    delete thread;
    Thread = nullptr;
    return false;
  }
  // Relies on Thread from BindThread and has to precede LaunchThread, which clears it.
  FillThreadClips();
  thread->Family = Family;
  thread->SubType = SubType;
  // Both tests are run again because ChooseProducer returns only the kind; the thread gets the
  // separate findings.
  thread->FamilyMismatch = HasFamilyMismatch() ? 1 : 0;
  thread->ClipDifferences = HasClipDifferences() ? 1 : 0;
  // Dropped before the launch for the same reason as Thread: the running thread frees itself.
  LLessThread = nullptr;
  return LaunchThread(thread);
}

bool SWorkTComm::Start() {
  // Also turns away the initial ToolMode of -1, so a request whose mode was never set starts
  // nothing.
  if (ToolMode != 0 && ToolMode != 1 && ToolMode != 2) return false;
  SPdceLLessThread* thread = nullptr;
  if (ToolMode == 0) {
    thread = new SPdceReindexAviThread;
  } else if (ToolMode == 1) {
    // The whole file, the best video and audio stream besides the streams
    // that are neither, scripts, attributes and markers, damage skipped.
    thread = new SPdceWMSyncRdrWmvThread;
  } else {
    thread = new SPdceReconstructFfmThread;
  }
  // No clip records are filled in here; the tool threads get their input through the SourcePath
  // that binding copies.
  if (!BindThread(thread)) {
    delete thread;
    Thread = nullptr;
    return false;
  }
  thread->Family = Family;
  thread->SubType = SubType;
  LLessThread = nullptr;
  return LaunchThread(thread);
}

}  // namespace orv
