/*
 * Runs the wizard that writes a clip list to an output file without re-encoding. SetClipList leads
 * to PrepareDestination, which probes a reference clip, fills the format list and proposes a path;
 * later choices go through SelectOutputFormat, which keeps OutFamily, OutSubType, OutExt and
 * DestPath in step. StartProduction checks that destination and hands an SWorkLLess object to the
 * base frame, whose callbacks bring back log lines, clip lengths and the end of the run. Two pairs
 * of check boxes show the same two settings, which are loaded at construction and saved at
 * destruction.
 */
#include "project/PdceWizardW.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QRegularExpression>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/OutputPaths.h"
#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/ProduceMask.h"
#include "platform/SettingsStore.h"
#include "produce/WorkRoot.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include "project/PdceNames.h"
#include "project/PdceRun.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

const char kSettingsPath[] = "Software\\Kestrune\\Orv Editor\\";
const char kAutoCloseValue[] = "PdceW_AC";
const char kOpenOutputValue[] = "PdceW_OO";

QString L(const char* section, const char* key) { return GetLangText(section, key); }

bool FileExistsAt(const QString& path) { return !path.isEmpty() && orv::FileInfo::exists(path); }

}  // namespace

TPdceWizardW::TPdceWizardW(QWidget* owner, PdceWindowOptions options, std::shared_ptr<SITaskbarProgress> taskbar)
    : TWorkWindowFrame(owner, std::move(taskbar), PageInfo, PageProducing, {true, true, true, true, true}),
      options_(std::move(options)) {
  // The order matters: SetTexts and LoadSettings use widgets that BuildForm creates, and
  // UpdateButtons reads the finished state.
  BuildForm();
  SetTexts();
  LoadSettings();
  UpdateButtons();
}

// The check boxes are child widgets and are destroyed by the base class after this body, so they
// can still be read here.
TPdceWizardW::~TPdceWizardW() { SaveSettings(); }

// The order of the addWidget calls gives the pages their index in the stack. A page inserted or
// moved here needs the Page constants to follow.
void TPdceWizardW::BuildForm() {
  BeginFrame();

  // DestFile page.
  {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    AddDestinationRows(page, l);
    pages_->addWidget(page);
  }
  // DestType page.
  {
    auto* page = new QWidget;
    auto* l = new QHBoxLayout(page);
    GBoxUseCodecs = new QGroupBox(page);
    codecLayout_ = new QVBoxLayout(GBoxUseCodecs);
    GBoxUseCodecs->setFixedWidth(240);
    l->addWidget(GBoxUseCodecs, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    GpOutputFormats = new QGroupBox(page);
    formatLayout_ = new QVBoxLayout(GpOutputFormats);
    formatButtons_ = new QButtonGroup(this);
    right->addWidget(GpOutputFormats);
    right->addSpacing(15);
    labelDefaultFmt_ = new QLabel(page);
    right->addWidget(labelDefaultFmt_);
    right->addStretch(1);
    l->addLayout(right, 1);
    pages_->addWidget(page);
    // idClicked comes from a click and not from setChecked, so refilling the list in
    // SetFormatItems does not change the destination by itself.
    connect(formatButtons_, &QButtonGroup::idClicked, this, [this](int) { SelectOutputFormat(); });
  }
  // SaveOpts1 page.
  {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    RotateGp = new QGroupBox(page);
    auto* rl = new QVBoxLayout(RotateGp);
    rotateButtons_ = new QButtonGroup(this);
    // The ids are what ChosenRotation reads: 0 keeps the rotation of the reference clip, 1 removes
    // it, and 2 to 4 stand for 90, 180 and 270 degrees.
    for (int i = 0; i < 5; ++i) {
      auto* b = new QRadioButton(RotateGp);
      rotateButtons_->addButton(b, i);
      rl->addWidget(b);
    }
    rotateButtons_->button(0)->setChecked(true);
    l->addWidget(RotateGp);
    l->addStretch(1);
    pages_->addWidget(page);
  }
  // Info page.
  {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    ProduceInfo = new QPlainTextEdit(page);
    l->addWidget(ProduceInfo, 1);
    auto* row = new QHBoxLayout;
    ChkCompletedAutoClose2 = new QCheckBox(page);
    ChkOpenOutputFile2 = new QCheckBox(page);
    row->addWidget(ChkCompletedAutoClose2);
    row->addWidget(ChkOpenOutputFile2);
    row->addStretch(1);
    l->addLayout(row);
    pages_->addWidget(page);
  }
  // Producing page.
  {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    pageCtlPdce_ = new QTabWidget(page);
    l->addWidget(pageCtlPdce_);
    auto* basic = new QWidget;
    auto* bl = new QVBoxLayout(basic);
    auto* top = new QHBoxLayout;
    top->addLayout(NewRunTimes(basic), 1);
    panProgressImgBg_ = new QWidget(basic);
    panProgressImgBg_->setObjectName("PanProgressImgBg");
    panProgressImgBg_->setFixedSize(80, 50);
    panProgressImgBg_->setAutoFillBackground(true);
    QPalette pal = panProgressImgBg_->palette();
    pal.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF0));
    panProgressImgBg_->setPalette(pal);
    progressImage_ = new QLabel(panProgressImgBg_);
    progressImage_->setObjectName("ProgressImage");
    progressImage_->setGeometry(0, 0, 80, 50);
    // Stays hidden until LoadPicture has a valid movie, so a missing picture leaves no empty box.
    panProgressImgBg_->hide();
    top->addWidget(panProgressImgBg_);
    bl->addLayout(top);
    bl->addLayout(NewProgressRow(basic, &ProgressBar, &ProgressCap));
    // The three labels form a small scrolling log: OnWorkLog puts the newest line into the last,
    // bold one and moves the others up.
    for (int i = 0; i < 3; ++i) {
      PdceStatusMsg[i] = new QLabel(basic);
      bl->addWidget(PdceStatusMsg[i]);
    }
    PdceStatusMsg[0]->setStyleSheet("color: #707070");
    PdceStatusMsg[1]->setStyleSheet("color: #404040");
    QFont bold = PdceStatusMsg[2]->font();
    bold.setBold(true);
    PdceStatusMsg[2]->setFont(bold);
    bl->addStretch(1);
    ChkCompletedAutoClose = new QCheckBox(basic);
    ChkOpenOutputFile = new QCheckBox(basic);
    bl->addWidget(ChkCompletedAutoClose);
    bl->addWidget(ChkOpenOutputFile);
    auto* about = new QHBoxLayout;
    auto* product = new QLabel(basic);
    product->setObjectName("AboutProductName");
    HomeURL = new QLabel(basic);
    HomeURL->setText(QString::fromLatin1(kProductHomeUrl));
    HomeURL->setStyleSheet("color: #0000FF; text-decoration: underline");
    HomeURL->setCursor(Qt::PointingHandCursor);
    // The label holds plain text without link markup, so its click is picked up in eventFilter.
    HomeURL->installEventFilter(this);
    about->addWidget(product);
    about->addStretch(1);
    about->addWidget(HomeURL);
    bl->addLayout(about);
    pageCtlPdce_->addTab(basic, QString());

    auto* detail = new QWidget;
    auto* dl = new QVBoxLayout(detail);
    dl->addLayout(NewProgressRow(detail, &ProgressBar2, &ProgressCap2));
    PdceStatusDetail = new QPlainTextEdit(detail);
    dl->addWidget(PdceStatusDetail, 1);
    pageCtlPdce_->addTab(detail, QString());
    pages_->addWidget(page);
  }
  EndFrame([this](bool fromReworkTimer) { StartProduction(fromReworkTimer); }, [this] { StopProduction(); });
  // Uses clicked and not toggled: MirrorChecks calls setChecked on the boxes, which would
  // otherwise call back into it.
  for (QCheckBox* c : {ChkCompletedAutoClose, ChkOpenOutputFile, ChkCompletedAutoClose2, ChkOpenOutputFile2}) {
    connect(c, &QCheckBox::clicked, this, [this, c] { MirrorChecks(c); });
  }
  connect(HomeURL, &QLabel::linkActivated, this, [](const QString&) {});
  BtnProduce->setFocus();
}

void TPdceWizardW::SetTexts() {
  setWindowTitle(L("Base", "Media") + " " + L("Orve1", "Production"));
  SetFrameTexts();
  BtnProduce->setText(L("Orve1", "Produce"));
  if (auto* p = findChild<QLabel*>("AboutProductName")) p->setText(GetProductTitle(true));
  GBoxUseCodecs->setTitle(" " + L("Base", "Codec") + " ");
  GpOutputFormats->setTitle(" " + L("Base", "Output") + " " + L("Base", "Media") + " " + L("Base", "Format") + " ");
  labelDefaultFmt_->setText("(v) : " + L("S1605", "First1") + " " + L("Orve1", "Clip") + " " + L("Base", "Media") + " " +
                            L("Base", "Format"));
  RotateGp->setTitle(" " + JoinLangWords(L("S1506", "Rotate"), L("Base", "Video")) + " ");
  SetRotateItems();
  pageCtlPdce_->setTabText(0, L("Base", "Status"));
  pageCtlPdce_->setTabText(1, L("Orve1", "Details"));
  ChkCompletedAutoClose->setText(L("Base", "Completed") + ", " + L("Base", "Auto") + " " + L("Base", "Close"));
  ChkOpenOutputFile->setText(JoinLangWords(L("Base", "Open"), L("Base", "Output") + " " + L("Base", "File")));
  ChkCompletedAutoClose2->setText(ChkCompletedAutoClose->text());
  ChkOpenOutputFile2->setText(ChkOpenOutputFile->text());
}

void TPdceWizardW::SetRotateItems() {
  // The choice is kept by id while the texts change, because the first text shows the rotation of
  // the reference clip once that is known. With nothing checked the id is -1 and item 0 is taken.
  const int kept = rotateButtons_->checkedId();
  QStringList texts;
  texts << (referenceClip_ >= 0
                ? QString::number(referenceRotation_) + " (" + L("S1605", "First1") + " " + L("Orve1", "Clip") + ")"
                : L("S1605", "First1") + " " + L("Orve1", "Clip"))
        << "0 (" + L("S1609", "Remove") + ")" << "90" << "180" << "270 (" + L("Base", "Left") + " 90)";
  QSignalBlocker block(rotateButtons_);
  for (int i = 0; i < 5; ++i) rotateButtons_->button(i)->setText(texts[i]);
  rotateButtons_->button(kept >= 0 ? kept : 0)->setChecked(true);
}

bool TPdceWizardW::eventFilter(QObject* watched, QEvent* event) {
  // The release is consumed here; other events go on to the dialog. The address opened is the
  // label's own text, so the text has to remain a complete URL.
  if (watched == HomeURL && event->type() == QEvent::MouseButtonRelease) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QDesktopServices::openUrl(QUrl(HomeURL->text()));
    QApplication::restoreOverrideCursor();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TPdceWizardW::LoadSettings() {
  SettingsKey key;
  // These defaults hold when the key cannot be opened or a value cannot be read: no automatic
  // close, but the output file is opened.
  uint32_t autoClose = 0, openOutput = 1;
  if (key.Open(SettingsRoot::CurrentUser, kSettingsPath, true)) {
    if (!key.ReadDword(kAutoCloseValue, &autoClose)) autoClose = 0;
    if (!key.ReadDword(kOpenOutputValue, &openOutput)) openOutput = 1;
  }
  bool ac = autoClose != 0;
  // The option counts the other way round from the stored value: 0 forces the box on, 1 forces it
  // off, and other values leave the stored setting. OpenOutputFile below follows the same rule.
  if (options_.CompletedAutoClose == 0) ac = true;
  if (options_.CompletedAutoClose == 1) ac = false;
  ChkCompletedAutoClose->setChecked(ac);
  // With null no box counts as the sender, so the boxes of the producing page are simply copied to
  // those of the info page.
  MirrorChecks(nullptr);
  bool oo = openOutput != 0;
  if (options_.OpenOutputFile == 0) oo = true;
  if (options_.OpenOutputFile == 1) oo = false;
  ChkOpenOutputFile->setChecked(oo);
  MirrorChecks(nullptr);
}

void TPdceWizardW::SaveSettings() {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, kSettingsPath, true)) return;
  // Reading one pair is enough, as MirrorChecks keeps the other equal to it.
  key.WriteDword(kAutoCloseValue, ChkCompletedAutoClose->isChecked() ? 1 : 0);
  key.WriteDword(kOpenOutputValue, ChkOpenOutputFile->isChecked() ? 1 : 0);
}

void TPdceWizardW::MirrorChecks(QCheckBox* sender) {
  // A click on the second pair is first carried to the first pair. The copy back below then
  // changes nothing for it, while a click on the first pair reaches the second through that copy.
  if (sender == ChkCompletedAutoClose2) ChkCompletedAutoClose->setChecked(sender->isChecked());
  if (sender == ChkOpenOutputFile2) ChkOpenOutputFile->setChecked(sender->isChecked());
  ChkCompletedAutoClose2->setChecked(ChkCompletedAutoClose->isChecked());
  ChkOpenOutputFile2->setChecked(ChkOpenOutputFile->isChecked());
}

bool TPdceWizardW::OpenOutputChecked() const { return ChkOpenOutputFile->isChecked(); }

// --- buttons --------------------------------------------------------------

void TPdceWizardW::UpdateButtons() {
  // A true answer ends the update here, so the page rules below do not override the buttons during
  // a run.
  if (UpdateRunButtons()) return;
  const int page = ActivePage();
  BtnBack->setEnabled(page > 0);
  switch (page) {
    case PageDestFile:
      // A destination of blanks counts as none. Choosing a new file needs a known container, since
      // the extension comes from it; OutFamily 0 means that there is none.
      BtnNext->setEnabled(!DestPath.trimmed().isEmpty());
      BtnSetNewFile->setEnabled(OutFamily != 0);
      break;
    case PageInfo:
      // Next stops at this page, so paging does not lead on to the producing page.
      BtnNext->setEnabled(false);
      break;
    default:
      BtnNext->setEnabled(true);
      break;
  }
}

// --- destination and format ----------------------------------------------

void TPdceWizardW::SetClipList(SClipList* clipList, int listMode) {
  // The list is kept by pointer and read again for the information lines and the run, so it has to
  // stay alive while the window uses it.
  clipList_ = clipList;
  ListMode = listMode;
  PrepareDestination();
}

QStringList TPdceWizardW::SourcePaths() const {
  QStringList out;
  if (!clipList_) return out;
  for (int i = 0; i < clipList_->GetCount(); ++i) out << clipList_->GetItem(i)->FileName();
  return out;
}

void TPdceWizardW::PrepareDestination() {
  // Everything derived from an earlier list is reset first. The early returns below then leave
  // OutFamily at 0 or the path empty, and UpdateButtons goes by both.
  OutFamily = 0;
  OutSubType = 0;
  OutExt.clear();
  DestPath.clear();
  referenceClip_ = -1;
  NewFileFull->clear();
  NewFileName->clear();
  UpdateButtons();
  // Comes before the null check so that a null list also clears the codec labels of the previous
  // one.
  FillCodecList();
  if (!clipList_) return;
  // The reference is the first clip whose file still exists. Its container, rotation, folder and
  // name serve for the proposal, so a missing first file does not block it.
  for (int i = 0; i < clipList_->GetCount(); ++i) {
    if (FileExistsAt(clipList_->GetItem(i)->FileName())) {
      referenceClip_ = i;
      break;
    }
  }
  if (referenceClip_ < 0) return;
  const QString ref = clipList_->GetItem(referenceClip_)->FileName();
  // Probing is skipped when the information already belongs to this file.
  if (mediaInfo_->FileName != ref) {
    mediaInfo_->Clear();
    ProbeMediaFile(ref, mediaInfo_.get(), this);
  }
  // Has to be read before SetRotateItems, which writes the value into the first rotation text.
  referenceRotation_ = mediaInfo_->GetVideoRotation();
  SetRotateItems();
  uint8_t family = 0, subType = 0;
  GetProduceContainer(mediaInfo_.get(), &family, &subType);
  OutFamily = family;
  OutSubType = subType;
  OutExt = ContainerFileExt(family, subType);
  if (OutFamily == 0) return;
  FillOutputFormats();
  UpdateRotateOptions();

  QString folder;
  // Type 1 takes the videos folder and type 2 the user's folder. Other types, or an empty result,
  // fall back to the folder of the reference clip.
  if (options_.OutputPathType == 1) folder = GetVideosPath();
  if (options_.OutputPathType == 2) folder = options_.UserOutputDir.trimmed();
  if (folder.isEmpty()) folder = ExtractFilePath(ref);
  QString path = AddTrailingBackslash(folder) + ExtractFileName(ref);
  // A path off the local drives is replaced by the one MakeOutputFilePath answers, and
  // DestOnSharedFolder records that this happened.
  if (!IsLocalDrivePath(path, true)) {
    DestOnSharedFolder = 1;
    path = MakeOutputFilePath(path);
  } else {
    DestOnSharedFolder = 0;
  }
  // The source's extension goes before the number and the new extension are added: trip.mp4 with
  // OutExt "ts" becomes trip_S01.ts, or trip_S02.ts when that is taken.
  path = CutFileExtension(path);
  DestPath = MakeUniqueOutputName(path, OutExt);
  if (DestPath.isEmpty()) ShowMessage(L("Orve1", "NoFreeOutputName"));
  // The first item of the format list is the one shown selected; when it is
  // not the reference clip's container (mixed clips), apply it now so that
  // what Produce writes is what the window shows.
  if (!formats_.empty() && (formats_[0].family != OutFamily || formats_[0].subType != OutSubType)) {
    SelectOutputFormat();
  }
  ShowDestination();
}

QStringList TPdceWizardW::DestInfoLines() const { return ModeLines() + ClipLines(); }

namespace {

// The clip stores the names of the decoders that read its streams; the user
// knows the codec by its own name (several decoders, such as the floating-
// and fixed-point MP3 decoders, read one codec). A name no decoder carries
// is shown as stored.
QString CodecNameOfDecoder(const QString& decoderName) {
  const QString name = decoderName.trimmed();
  // Goes from the decoder name to the codec id and from there to the codec's own name, so
  // "mp3float" is shown as "mp3".
  if (const AVCodec* dec = avcodec_find_decoder_by_name(name.toUtf8().constData())) {
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(dec->id); d && d->name) return QString::fromUtf8(d->name);
  }
  return decoderName;
}

}  // namespace

void TPdceWizardW::FillCodecList() {
  // takeAt hands the item over to the caller, so both the label and its item are deleted here. The
  // stretch has no widget, and deleting null does nothing.
  while (QLayoutItem* item = codecLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QStringList pieces;
  if (clipList_ && clipList_->GetCount() > 0) {
    // The codecs shown are those of the first clip in the list, which need not be the reference
    // clip. Blank pieces, such as after a final ';', are dropped.
    for (const QString& piece : clipList_->GetItem(0)->U_Codecs().split(';')) {
      if (!piece.trimmed().isEmpty()) pieces << piece;
    }
  }
  GBoxUseCodecs->setVisible(!pieces.isEmpty());
  // 35 pixels a line within limits: 2 codecs give 70, raised to 100; 5 give 175; 10 give 350, cut
  // to 300.
  int height = std::clamp(35 * static_cast<int>(pieces.size()), 100, 300);
  GBoxUseCodecs->setFixedHeight(height);
  for (const QString& piece : pieces)
    codecLayout_->addWidget(new QLabel("- " + CodecNameOfDecoder(piece), GBoxUseCodecs));
  codecLayout_->addStretch(1);
}

// The order of the entries matters, because SetFormatItems checks the first one. In a mixed list
// the format of mask bit 1 is tried before the reference clip's own container, otherwise after it.
void TPdceWizardW::FillOutputFormats() {
  formats_.clear();
  firstClipFormatAdded_ = false;
  bool anyAvi = false, anyNotAvi = false, anyWm = false, anyNotWm = false;
  for (int i = 0; i < clipList_->GetCount(); ++i) {
    int m = clipList_->GetItem(i)->MediaL();
    (m == 1 ? anyAvi : anyNotAvi) = true;
    (m == 2 ? anyWm : anyNotWm) = true;
  }
  // Mixed means that some clips have MediaL 1 and others not, or the same for 2. Values 1 and 3
  // are mixed; 3 and 4 are not.
  const bool mixed = (anyAvi && anyNotAvi) || (anyWm && anyNotWm);
  if (mixed) AddMaskFormat(1);
  firstClipFormatAdded_ = AddFirstClipFormat(false, mixed);
  if (!mixed) AddMaskFormat(1);
  // The bits stand in the order in which the formats are offered, which is why 4 comes before 2.
  for (int32_t bit : {4, 2, 8, 16, 32, 64, 128, 256}) AddMaskFormat(bit);
  // When nothing else fits, the container is added without the frame rate test, so the list does
  // not stay empty.
  if (formats_.empty()) firstClipFormatAdded_ = AddFirstClipFormat(true, mixed);
  SetFormatItems();
}

bool TPdceWizardW::AddFirstClipFormat(bool force, bool) {
  // For family 1 the entry is offered only when the clips share one V_FPS value. `force` skips
  // this test. The answer decides whether the "(v)" legend below the list is shown.
  if (!force && OutFamily == 1) {
    const int32_t fps = clipList_->GetItem(0)->V_FPS();
    for (int i = 1; i < clipList_->GetCount(); ++i) {
      if (clipList_->GetItem(i)->V_FPS() != fps) return false;
    }
  }
  formats_.push_back({OutFamily, OutSubType,
                      ContainerDisplayName(OutFamily, OutSubType) + " (*." + OutExt + ") - (v)"});
  return true;
}

void TPdceWizardW::AddMaskFormat(int32_t bit) {
  // A format is offered only if each clip has its bit set: masks 6 and 4 share bit 4, while bit 2
  // fails at the second clip.
  for (int i = 0; i < clipList_->GetCount(); ++i) {
    if ((clipList_->GetItem(i)->C_MT1() & bit) == 0) return;
  }
  uint8_t family = 0, subType = 0;
  ProduceMaskBitToContainer(bit, &family, &subType);
  if (family == 0) return;
  // A container that is already listed is not added twice, so an entry marked "(v)" is not
  // repeated without its mark.
  for (const auto& f : formats_) {
    if (f.family == family && f.subType == subType) return;
  }
  formats_.push_back({family, subType,
                      ContainerDisplayName(family, subType) + " (*." + ContainerFileExt(family, subType) + ")"});
}

void TPdceWizardW::SetFormatItems() {
  QSignalBlocker block(formatButtons_);
  // Deleting a button also takes its item out of the layout, so the loop after this one is left
  // with the stretch. buttons() returns its own list, which removeButton does not disturb.
  for (QAbstractButton* b : formatButtons_->buttons()) {
    formatButtons_->removeButton(b);
    delete b;
  }
  while (QLayoutItem* item = formatLayout_->takeAt(0)) delete item;
  for (size_t i = 0; i < formats_.size(); ++i) {
    auto* b = new QRadioButton(formats_[i].text, GpOutputFormats);
    // The id is the index into formats_, and SelectOutputFormat relies on that. The two must be
    // rebuilt together.
    formatButtons_->addButton(b, static_cast<int>(i));
    formatLayout_->addWidget(b);
  }
  formatLayout_->addStretch(1);
  if (!formats_.empty()) formatButtons_->button(0)->setChecked(true);
  GpOutputFormats->setFixedHeight(std::clamp(35 * static_cast<int>(formats_.size()), 100, 300));
  labelDefaultFmt_->setVisible(firstClipFormatAdded_);
}

// Answers -1 when no button is checked, which SelectOutputFormat rejects.
int TPdceWizardW::SelectedFormatItem() const { return formatButtons_->checkedId(); }

void TPdceWizardW::ChooseFormatItem(int index) {
  QAbstractButton* b = formatButtons_->button(index);
  if (!b) return;
  // A real click and not setChecked, so that idClicked fires and the destination follows the
  // choice.
  b->click();
}

void TPdceWizardW::SelectOutputFormat() {
  const int index = SelectedFormatItem();
  if (index < 0 || index >= static_cast<int>(formats_.size())) return;
  OutFamily = formats_[index].family;
  OutSubType = formats_[index].subType;
  UpdateRotateOptions();
  OutExt = ContainerFileExt(OutFamily, OutSubType);
  if (OutFamily == 0) return;
  // Works from the current path, so a name the user has chosen survives a change of format and
  // just its extension is replaced.
  QString base = CutFileExtension(DestPath.trimmed());
  if (base.isEmpty()) return;
  if (orv::FileInfo::exists(base + "." + OutExt)) {
    static const QRegularExpression numbered("_S\\d\\d$");
    // The old number goes before a new one is looked for. With clip_S01.mp4 and a change to ts
    // while clip_S01.ts exists, the base becomes "clip" and the result clip_S02.ts, not
    // clip_S01_S01.ts.
    if (base.size() > 4 && numbered.match(base).hasMatch()) base.chop(4);
    DestPath = MakeUniqueOutputName(base, OutExt);
    if (DestPath.isEmpty()) ShowMessage(L("Orve1", "NoFreeOutputName"));
  } else {
    DestPath = (base + "." + OutExt).trimmed();
  }
  ShowDestination();
}

void TPdceWizardW::UpdateRotateOptions() {
  // Family 5 except sub-type 9, and family 9, take a rotation. The enabled state of RotateGp
  // carries this rule on to ChosenRotation and DestinationLines, so it has to be refreshed
  // whenever the container changes.
  const bool rotatable = (OutFamily == 5 && OutSubType != 9) || OutFamily == 9;
  RotateGp->setEnabled(rotatable);
  pageEnabled_[PageSaveOpts1] = rotatable;
}

int TPdceWizardW::ChosenRotation() const {
  // For a container without rotation the checked button is ignored, so a choice made under an
  // earlier format has no effect on the run.
  if (!RotateGp->isEnabled()) return 0;
  switch (rotateButtons_->checkedId()) {
    case 1: return 0;
    case 2: return 90;
    case 3: return 180;
    case 4: return 270;
    // Item 0, or no checked item, keeps the rotation probed from the reference clip.
    default: return mediaInfo_->GetVideoRotation();
  }
}

// --- information lines ----------------------------------------------------

QStringList TPdceWizardW::ModeLines() const {
  return {L("Base", "Mode") + " : " + JoinLangWords(L("Orve1", "Produce"), L("Orve1", "WithoutReEnc")), QString(),
          L("Base", "Output") + " " + L("Base", "Media") + " " + L("Base", "Format") + " : " +
              ContainerDisplayName(OutFamily, OutSubType),
          QString()};
}

QStringList TPdceWizardW::DestinationLines() const {
  QStringList out;
  out << L("Orve1", "Destination") + " " + L("Base", "Path") + " : " + ExtractFilePath(NewFileFull->text());
  out << L("Orve1", "Destination") + " " + L("Base", "File") + " : " + NewFileName->text();
  out << QString();
  const int rotation = referenceRotation_;
  const int item = rotateButtons_->checkedId();
  QString target;
  if (RotateGp->isEnabled()) {
    // Nothing is shown when an unrotated clip is kept as it is. With a clip at 90, item 0 gives
    // "90 --> 90" and item 3 gives "90 --> 180".
    if (!((item <= 1) && rotation <= 0)) {
      target = item <= 0 ? QString::number(rotation) : rotateButtons_->button(item)->text();
    }
  } else if (rotation > 0) {
    // The container cannot take the rotation, so the line shows it as removed, matching the 0 that
    // ChosenRotation answers.
    target = rotateButtons_->button(1)->text();
  }
  if (!target.isEmpty()) {
    out << RotateGp->title().trimmed() + " : " + QString::number(rotation) + " --> " + target;
    out << QString();
  }
  return out;
}

QStringList TPdceWizardW::ClipLines() const {
  QStringList out;
  const int count = clipList_ ? clipList_->GetCount() : 0;
  out << L("Orve1", "Clip") + " : " + QString::number(count) + " (" + L("Orve1", "Clip") + " " +
             (ListMode == 1 ? L("Base", "List") : L("Base", "Selection")) + ")";
  // A clip is shown from where its copy begins (the keyframe at or before
  // its start mark, when known), as its tile shows it; the total adds up
  // the lengths shown.
  int64_t total = 0;
  // Summed in 64 bits because many clips can exceed 32 bits; the cap below fits the total to the
  // formatter. Clips shown from 1000 to 5000 and from 2000 to 2500 add up to 4500.
  for (int i = 0; i < count; ++i) total += int64_t(clipList_->GetItem(i)->EndTime()) - clipList_->GetItem(i)->ShownStartTime();
  out << L("Base", "Duration") + " : " + FormatTimeHMS(static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX)));
  out << QString();
  for (int i = 0; i < count; ++i) {
    const SClipItem* c = clipList_->GetItem(i);
    const int32_t start = c->ShownStartTime();
    out << L("Orve1", "Clip") + " " + QString::number(i + 1) + " : " +
               FormatTimeShort(static_cast<int32_t>(int64_t(c->EndTime()) - start)) + " (" + FormatTimeHMS(start) +
               " - " + FormatTimeHMS(c->EndTime()) + ")  " + ExtractFileName(c->FileName());
  }
  out << QString();
  return out;
}

void TPdceWizardW::FillProduceInfo() {
  ProduceInfo->clear();
  // StartProduction passes the same three groups of lines to the run, so the page and the run
  // describe the same job.
  for (const QString& line : ModeLines() + DestinationLines() + ClipLines()) ProduceInfo->appendPlainText(line);
}

// --- the run ----------------------------------------------------------------

bool TPdceWizardW::CheckDestinationBeforeRun() {
  // confirmedDest_ remembers the path the user agreed to replace, so a second start with the same
  // path does not ask again.
  return ConfirmDestination(DestPath, SourcePaths(), &confirmedDest_, ShowMessage, AskYesNo);
}

void TPdceWizardW::StartProduction(bool fromReworkTimer) {
  if (Producing) return;
  // A start from the rework timer continues a run the user has already approved, so the
  // destination is not checked or asked about again.
  if (!fromReworkTimer && !CheckDestinationBeforeRun()) return;
  OpenRun(fromReworkTimer, OutFamily == 2, ModeLines() + DestinationLines() + ClipLines());
  // Only the count is reset; entries of ClipLengths beyond it are leftovers and must not be read.
  ClipLengthCount = 0;
  for (QLabel* l : PdceStatusMsg) l->clear();
  // A fresh run brings the status tab to the front, while a pending rework leaves the tab the user
  // is looking at.
  if (!ReworkPending) pageCtlPdce_->setCurrentIndex(0);

  auto work = std::make_unique<SWorkLLess>();
  work->ClipList = clipList_;
  work->Rotation = ChosenRotation();
  // The callback captures this window, so the work object must not report after the window is
  // gone.
  work->OnClipDone = [this](SPdceClipInfo* info) {
    if (info) OnWorkClipDone(*info);
  };
  // The work object is moved away here and cannot be used afterwards. A failed start writes its
  // message into the bold line and lets FailStart end the run that OpenRun began.
  if (StartWork(std::move(work), UseDirectDispatcherForTesting ? MakeDirectDispatcher() : MakeQtDispatcher(this))) {
    LoadPicture("PdceLLess.gif");
  } else {
    PdceStatusMsg[2]->setText(L("Base", "Failure"));
    FailStart();
  }
  RefreshTimes(true);
}

void TPdceWizardW::LoadPicture(const QString& name) {
  // The label does not own its movie, so the old one is stopped and detached before it is deleted;
  // otherwise the label would refer to a deleted object.
  if (QMovie* old = progressImage_->movie()) {
    old->stop();
    progressImage_->setMovie(nullptr);
    delete old;
  }
  progressImage_->clear();
  panProgressImgBg_->hide();
  const QString path = AddTrailingBackslash(GetAppDir()) + name;
  // The picture is an extra: a missing or unreadable file leaves the panel hidden and the run goes
  // on.
  if (!orv::FileInfo::exists(path)) return;
  auto* movie = new QMovie(path, QByteArray(), progressImage_);
  if (!movie->isValid()) {
    delete movie;
    return;
  }
  progressImage_->setMovie(movie);
  movie->start();
  panProgressImgBg_->show();
}

void TPdceWizardW::OnWorkLog(const QString& text) {
  const QString trimmed = text.trimmed();
  // Blank lines do not push older ones out, but the frame still receives them below. With A, B, C
  // shown, a new D leaves B, C, D; the labels must be copied from the top down, or D would fill
  // all three.
  if (!trimmed.isEmpty()) {
    PdceStatusMsg[0]->setText(PdceStatusMsg[1]->text());
    PdceStatusMsg[1]->setText(PdceStatusMsg[2]->text());
    PdceStatusMsg[2]->setText(trimmed);
  }
  TWorkWindowFrame::OnWorkLog(text);
}

void TPdceWizardW::OnWorkClipDone(const SPdceClipInfo& info) {
  // The length counts from the adjusted start, where the copy really began. Clips beyond
  // kMaxClipLengths are added to the last entry.
  AddProducedLength(ClipLengths, &ClipLengthCount, kMaxClipLengths, info.EndTime - info.AdjustedStart);
}

void TPdceWizardW::OnWorkFinished(SPdceRootThread* thread) {
  // After a failure, or without a thread, the three lines stay, since the earlier ones may show
  // what led to it.
  if (thread && thread->Result >= 0) {
    // The last log line stays in bold below two empty lines.
    PdceStatusMsg[0]->clear();
    PdceStatusMsg[1]->clear();
  }
  // Comes first, because the picture, EndRun and the closing below depend on its answer and on
  // Succeeded.
  const bool furtherPass = TakeRunResult(thread, true);
  LoadPicture(Succeeded ? "PdceSucc.gif" : "PdceFail.gif");
  EndRun(furtherPass);
  // The window stays open when a further pass follows, after a failure, or while the main window
  // is minimized.
  if (!furtherPass && ChkCompletedAutoClose->isChecked() && Succeeded && !IsMainFormMinimized()) {
    // The zero timer lets this callback return to the work object before the window closes.
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

void TPdceWizardW::StopProduction() { StopRun(); }

}  // namespace orv

// The meta-object of this file's class, compiled here rather than in one
// shared object, so that a program linking this library takes it only when
// it uses the class.
#include "moc_PdceWizardW.cpp"
