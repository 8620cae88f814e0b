/*
 * Runs a dialog that hides and tints a fixed set of buttons and keeps the result in preset files,
 * some in the program folder and some in the user's. SetButtons must follow construction, because
 * the constructor builds no rows and fills no preset list. Hide and Colors are the working state:
 * picking a preset loads them and rebuilds the rows, while an edit in a row changes them, tells
 * the host and saves the file. Only user presets are edited in place; AllowEdit first turns
 * another selection into a copy. items_ runs parallel to the combo box, and FillPresetList refills
 * both together.
 */
#include "dialogs/EditBtnListWin.h"

#include "platform/SettingsStore.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "foundation/Placement.h"
#include "foundation/ProductTitle.h"

namespace orv {

namespace {

QString L(const char* section, const char* key) {
  return GetLangText(QString::fromLatin1(section), QString::fromLatin1(key));
}

QString PresetFile(const QString& folder, const QString& name) {
  return folder + QLatin1Char('/') + name + QLatin1Char('.') + QString::fromLatin1(kBtnListPresetExt);
}

// Red sits in the lowest byte, then green, then blue. For 0x00FF8040 red is 0x40, green 0x80 and
// blue 0xFF, which gives "#4080ff"; the top byte is ignored.
QString ColorCss(int32_t c) {
  const auto u = static_cast<uint32_t>(c);
  return QColor(u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF).name();
}

// The new-name question: the old name read-only, the new one editable.
bool AskNewNameDialog(QWidget* owner, const QString& oldName, QString* newName) {
  QDialog d(owner);
  QFont f = d.font();
  SetDefaultUIFont(f);
  d.setFont(f);
  d.setWindowTitle(JoinLangWords(L("Base", "Change"), L("Base", "Presets") + ' ' + L("Base", "Name")));
  d.resize(558, 208);
  auto* form = new QFormLayout(&d);
  auto* oldEdit = new QLineEdit(oldName, &d);
  oldEdit->setReadOnly(true);
  auto* newEdit = new QLineEdit(oldName, &d);
  form->addRow(L("Base", "Name") + QStringLiteral(" :"), oldEdit);
  form->addRow(L("Base", "New") + ' ' + L("Base", "Name") + QStringLiteral(" :"), newEdit);
  auto* buttons = new QDialogButtonBox(&d);
  buttons->addButton(L("Base", "OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(L("Base", "Cancel"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  form->addRow(buttons);
  PlaceFormBeside(&d, owner, true, true);
  if (d.exec() != QDialog::Accepted) return false;
  *newName = newEdit->text();
  return true;
}

}  // namespace

std::vector<TBtnListPresetItem> ListBtnListPresets(const QString& appDir, const QString& userDir,
                                                   const QString& defaultText) {
  // The default entry is there even when both folders are empty or missing, so FillPresetList can
  // use index 0 without a check. Its empty path marks it as built in.
  std::vector<TBtnListPresetItem> out{{defaultText, QString(), 0}};
  const QStringList filter{QStringLiteral("*.") + QString::fromLatin1(kBtnListPresetExt)};
  int user = 0;
  for (const QString& folder : {appDir, userDir}) {
    if (!folder.isEmpty()) {
      const QDir dir(folder);
      // completeBaseName drops only the last suffix, so a dot inside a preset's name is kept.
      for (const QFileInfo& fi : dir.entryInfoList(filter, QDir::Files, QDir::Name))
        out.push_back({fi.completeBaseName(), fi.absoluteFilePath(), user});
    }
    user = 1;
  }
  return out;
}

QString SanitizePresetName(const QString& name) {
  QString out = name;
  // Each bad character becomes one underscore: "a:b?" gives "a_b_". Two different names can end up
  // equal, which the candidate functions below settle by adding to the name.
  for (QChar& c : out)
    if (QStringLiteral("\\/:*?\"<>|").contains(c)) c = QLatin1Char('_');
  return out;
}

QString PresetCopyCandidate(const QString& folder, const QString& baseName) {
  const QString base = SanitizePresetName(baseName);
  QString candidate = PresetFile(folder, base);
  // Counts up until a name is free: with "Mine_Copy" and "Mine_Copy1" present the result is
  // "Mine_Copy2". Nothing is created here, so the name is known to be free only at the moment of
  // the test.
  for (int n = 1; QFileInfo::exists(candidate); ++n) candidate = PresetFile(folder, base + QString::number(n));
  return candidate;
}

QString PresetRenameCandidate(const QString& folder, const QString& newName) {
  const QString name = SanitizePresetName(newName.trimmed());
  // A leading dot makes a hidden file on Unix-like systems, which the folder listing leaves out,
  // so such a name is refused like a blank one.
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) return {};
  QString candidate = PresetFile(folder, name);
  if (!QFileInfo::exists(candidate)) return candidate;
  const QString base = name + QStringLiteral("_New");
  candidate = PresetFile(folder, base);
  for (int n = 1; QFileInfo::exists(candidate); ++n) candidate = PresetFile(folder, base + QString::number(n));
  return candidate;
}

TEditBtnListWin::TEditBtnListWin(QWidget* owner, BtnListHost host) : QDialog(owner), host_(std::move(host)) {
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  setWindowTitle(JoinLangWords(L("Base", "Edit"), L("S1508", "Button") + ' ' + L("Base", "List")));
  resize(640, 540);
  // The dark look of the main window: dark panels, white texts; buttons, the
  // list box and the check boxes keep their own light faces.
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::WindowText, Qt::white);
  setPalette(dark);
  setAutoFillBackground(true);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(10, 10, 10, 10);
  auto* head = new QWidget(this);
  head->setFixedHeight(24);
  auto* headHide = new QLabel(L("Base", "Hide"), head);
  headHide->adjustSize();
  // The right edge of this label sits at 135, over the check boxes that start at 120. Color at 160
  // and Name at 275 match the x positions in BuildRows, so both places must change together.
  headHide->move(135 - headHide->width(), 4);
  auto* headColor = new QLabel(L("Orve1", "Color"), head);
  headColor->move(160, 4);
  auto* headName = new QLabel(L("Base", "Name"), head);
  headName->move(275, 4);
  root->addWidget(head);
  ScrollBoxBtnList = new QScrollArea(this);
  ScrollBoxBtnList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBoxBtnList->setWidgetResizable(true);
  ScrollBoxBtnList->setFrameShape(QFrame::NoFrame);
  // The rows sit on the dark panel colour with white names (a scroll box's
  // own background is the light one of lists).
  ScrollBoxBtnList->viewport()->setObjectName(QStringLiteral("BtnListViewport"));
  ScrollBoxBtnList->setStyleSheet(
      QStringLiteral("QWidget#BtnListViewport, QWidget#BtnListRows { background: #202020; }"
                     " QWidget#BtnListRows QLabel { color: white; }"));
  ScrollBoxBtnList->viewport()->setAutoFillBackground(true);
  root->addWidget(ScrollBoxBtnList, 1);
  auto* okPan = new QHBoxLayout;
  okPan->addWidget(new QLabel(L("Base", "Presets"), this));
  BtnListPresets = new QComboBox(this);
  BtnListPresets->setMaxVisibleItems(15);
  BtnListPresets->setMinimumWidth(180);
  BtnCopy = new QPushButton(L("Base", "Copy"), this);
  BtnDelete = new QPushButton(L("Base", "Delete"), this);
  BtnChgName = new QPushButton(JoinLangWords(L("Base", "Change"), L("Base", "Name")) + QStringLiteral(" ..."), this);
  BtnOk = new QPushButton(L("Base", "OK"), this);
  BtnOk->setDefault(true);
  // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus would
  // take the Enter key. Switching this off leaves Enter to OK.
  for (QPushButton* b : {BtnCopy, BtnDelete, BtnChgName, BtnOk}) b->setAutoDefault(false);
  BtnOk->setAutoDefault(true);
  okPan->addWidget(BtnListPresets);
  okPan->addWidget(BtnCopy);
  okPan->addWidget(BtnDelete);
  okPan->addWidget(BtnChgName);
  okPan->addStretch(1);
  okPan->addWidget(BtnOk);
  root->addLayout(okPan);
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnCopy, &QPushButton::clicked, this, [this] { CopyPreset(); });
  connect(BtnDelete, &QPushButton::clicked, this, [this] { BtnDeleteClick(); });
  connect(BtnChgName, &QPushButton::clicked, this, [this] { BtnChgNameClick(); });
  // Meant for a change made by the user. Code that refills the list or moves the selection blocks
  // this signal and calls BtnListPresetsChange itself where a reload is wanted.
  connect(BtnListPresets, &QComboBox::currentIndexChanged, this, [this] { BtnListPresetsChange(); });
  // The dialog's place is recorded after a cancelled choice too, but the caller's colour is
  // written only for an accepted, valid one.
  ChooseColor = [this](QColor* c) {
    QColorDialog dialog(*c, this);
    ColorDgShow(&dialog);
    const bool ok = dialog.exec() == QDialog::Accepted;
    ColorDgClose(&dialog);
    if (!ok || !dialog.selectedColor().isValid()) return false;
    *c = dialog.selectedColor();
    return true;
  };
  LoadColorDgPlace();
  AskNewName = [this](const QString& oldName, QString* newName) { return AskNewNameDialog(this, oldName, newName); };
  SetBtnListDefaults(&Hide, &Colors);
}

TEditBtnListWin::~TEditBtnListWin() { SaveColorDgPlace(); }

namespace {
const QString kColorDgKey = QStringLiteral("Software\\Kestrune\\Orv Editor");
const QString kColorDgLeftValue = QStringLiteral("BtnListColorDgLeft");
const QString kColorDgTopValue = QStringLiteral("BtnListColorDgTop");
}  // namespace

// A failed read leaves kNoPlace, and ColorDgShow then does not move the dialog. The store holds
// unsigned numbers, so negative coordinates, as on a screen left of the main one, go through a
// cast: -10 is stored as 4294967286 and comes back as -10.
void TEditBtnListWin::LoadColorDgPlace() {
  ColorDgLeft = ColorDgTop = kNoPlace;
  SettingsKey key;
  uint32_t left = 0, top = 0;
  if (!key.Open(SettingsRoot::CurrentUser, kColorDgKey, true)) return;
  if (key.ReadDword(kColorDgLeftValue, &left)) ColorDgLeft = static_cast<int32_t>(left);
  if (key.ReadDword(kColorDgTopValue, &top)) ColorDgTop = static_cast<int32_t>(top);
}

void TEditBtnListWin::SaveColorDgPlace() const {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, kColorDgKey, true)) return;
  key.WriteDword(kColorDgLeftValue, static_cast<uint32_t>(ColorDgLeft));
  key.WriteDword(kColorDgTopValue, static_cast<uint32_t>(ColorDgTop));
}

void TEditBtnListWin::ColorDgShow(QWidget* colorDialog) {
  if (colorDialog && ColorDgLeft > kNoPlace && ColorDgTop > kNoPlace) colorDialog->move(ColorDgLeft, ColorDgTop);
}

void TEditBtnListWin::ColorDgClose(QWidget* colorDialog) {
  if (!colorDialog) return;
  ColorDgLeft = colorDialog->x();
  ColorDgTop = colorDialog->y();
}

QString TEditBtnListWin::UserFolder() const { return GetAppDataSubfolder(QStringLiteral("Orv Editor")); }

// Shows a state the caller already has, so the host is not called and no preset is loaded. A path
// that is empty or not in the list selects the default entry, while the rows keep the values given
// here.
void TEditBtnListWin::SetButtons(const QString& presetPath, const BtnListInts& hide, const BtnListInts& colors) {
  Hide = hide;
  Colors = colors;
  BuildRows(false);
  FillPresetList(presetPath);
}

// The pointer leads into items_ and dies when FillPresetList replaces that list, so callers must
// finish with it, or copy what they need, before a refill. It is null when nothing is selected, as
// before the first fill.
const TBtnListPresetItem* TEditBtnListWin::Selected() const {
  const int i = BtnListPresets->currentIndex();
  return i >= 0 && i < static_cast<int>(items_.size()) ? &items_[static_cast<size_t>(i)] : nullptr;
}

QString TEditBtnListWin::GetSelectedPreset() const {
  const TBtnListPresetItem* s = Selected();
  return s ? s->path : QString();
}

void TEditBtnListWin::FillPresetList(const QString& select) {
  // Clearing and filling the box changes its index. Unblocked, that would run BtnListPresetsChange
  // in the middle of the refill and load a preset over the Hide and Colors in use.
  const QSignalBlocker block(BtnListPresets);
  BtnListPresets->clear();
  QString appDir = GetAppDir();
  if (appDir.endsWith(QLatin1Char('/'))) appDir.chop(1);
  items_ = ListBtnListPresets(appDir, UserFolder(), L("Base", "Default"));
  int chosen = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    BtnListPresets->addItem(items_[i].text);
    // Paths are compared as plain text, so the wanted path must be spelled the way
    // absoluteFilePath gives it.
    if (!select.isEmpty() && items_[i].path == select) chosen = static_cast<int>(i);
  }
  BtnListPresets->setCurrentIndex(chosen);
  BtnListPresets->setToolTip(items_[static_cast<size_t>(chosen)].path);
  UpdatePresetButtons();
}

void TEditBtnListWin::UpdatePresetButtons() {
  const TBtnListPresetItem* s = Selected();
  const bool user = s && s->user == 1;
  BtnDelete->setEnabled(user);
  BtnChgName->setEnabled(user);
}

// Replaces all rows with new ones made from Hide and Colors; with apply set it also passes the
// whole state to the host. It must not run from a row's own signal, since that would delete the
// sender. An edit that needs a copy keeps to this: CopyPreset refills the preset list but leaves
// the rows alone.
void TEditBtnListWin::BuildRows(bool apply) {
  // takeWidget gives the old list to the caller to delete. On the first call it returns null,
  // which delete accepts.
  delete ScrollBoxBtnList->takeWidget();
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("BtnListRows"));
  auto* lay = new QVBoxLayout(list);
  lay->setContentsMargins(0, 1, 0, 0);
  lay->setSpacing(1);
  const int h = QFontMetrics(font()).height();
  for (int i = 0; i < kBtnListCount; ++i) {
    auto* row = new QWidget(list);
    row->setFixedHeight(50);
    auto* check = new QCheckBox(row);
    check->setFocusPolicy(Qt::NoFocus);
    check->setGeometry(120, (50 - h) / 2, h + 5, h + 4);
    check->setChecked(Hide[static_cast<size_t>(i)] != 0);
    // Unlike toggled, clicked does not fire for setChecked, so setting the initial state does not
    // count as an edit.
    connect(check, &QCheckBox::clicked, this, [this, i](bool on) { HideChange(i, on); });
    auto* swatch = new QPushButton(row);
    swatch->setGeometry(160, 15, 25, 20);
    swatch->setToolTip(L("Orve1", "Color"));
    swatch->setStyleSheet(QStringLiteral("background: %1; border: 1px solid #506070;")
                              .arg(ColorCss(Colors[static_cast<size_t>(i)])));
    swatch->setVisible(Hide[static_cast<size_t>(i)] == 0);
    connect(swatch, &QPushButton::pressed, this, [this, i] { ColorChange(i); });
    auto* picture = new QLabel(row);
    const QImage source = host_.picture ? host_.picture(i) : QImage();
    const QImage tinted = TintImage(source, static_cast<uint32_t>(Colors[static_cast<size_t>(i)]));
    picture->setPixmap(QPixmap::fromImage(tinted));
    // Row parts are centred by hand in the height of 50: a picture 30 high starts at y = 10.
    picture->setGeometry(210, (50 - tinted.height()) / 2, tinted.width(), tinted.height());
    auto* name = new QLabel(host_.hint ? host_.hint(i) : QString::fromLatin1(BtnListControlName(i)), row);
    name->setGeometry(275, (50 - h) / 2, 300, h + 2);
    RowHide[i] = check;
    RowSwatch[i] = swatch;
    RowPicture[i] = picture;
    lay->addWidget(row);
  }
  lay->addStretch(1);
  ScrollBoxBtnList->setWidget(list);
  ScrollBoxBtnList->verticalScrollBar()->setValue(0);
  if (apply) {
    if (host_.applyColor)
      for (int i = 0; i < kBtnListCount; ++i) host_.applyColor(i, Colors);
    if (host_.layout) host_.layout(Hide);
  }
  if (ScrollBoxBtnList->isVisible()) ScrollBoxBtnList->setFocus();
}

void TEditBtnListWin::BtnListPresetsChange() {
  const TBtnListPresetItem* s = Selected();
  if (!s) return;
  BtnListPresets->setToolTip(s->path);
  LoadBtnListPreset(s->path, &Hide, &Colors);
  BuildRows(true);
  UpdatePresetButtons();
}

bool TEditBtnListWin::CopyPreset() {
  const TBtnListPresetItem* s = Selected();
  if (!s) return false;
  // Worked out before the refill, which ends the life of s. The default has no file name to build
  // on and takes the word for Custom; a preset "Mine" gives "Mine_Copy".
  const QString base = s->path.isEmpty() ? L("Base", "Custom") : s->text + QStringLiteral("_Copy");
  const QString candidate = PresetCopyCandidate(UserFolder(), base);
  // Writes the working state and not the source file's content, so the copy matches what the rows
  // show.
  if (!SaveBtnListPreset(candidate, Hide, Colors)) return false;
  FillPresetList(candidate);
  return true;
}

// Tells whether an edit may go ahead. For a preset outside the user's folder it makes a copy and
// selects it, so that SaveOrReport afterwards writes to the copy. It fails when nothing is
// selected or the copy cannot be saved.
bool TEditBtnListWin::AllowEdit() {
  const TBtnListPresetItem* s = Selected();
  if (s && s->user == 1) return true;
  return CopyPreset();
}

void TEditBtnListWin::SaveOrReport() {
  if (SaveBtnListPreset(GetSelectedPreset(), Hide, Colors)) return;
  AppMessageBox(1, this, L("Base", "Presets") + QStringLiteral(" : ") + GetSelectedPreset(), GetProductTitle(false));
}

void TEditBtnListWin::HideChange(int index, bool hidden) {
  if (index < 0 || index >= kBtnListCount) return;
  // The box has already flipped when clicked arrives, so a refused edit has to set it back.
  if (!AllowEdit()) {
    const QSignalBlocker block(RowHide[index]);
    RowHide[index]->setChecked(!hidden);
    return;
  }
  Hide[static_cast<size_t>(index)] = hidden ? 1 : 0;
  RowSwatch[index]->setVisible(!hidden);
  if (host_.layout) host_.layout(Hide);
  SaveOrReport();
}

void TEditBtnListWin::ColorChange(int index) {
  if (index < 0 || index >= kBtnListCount) return;
  // Asked before the chooser opens, so a copy made here stays selected even if the choice is then
  // cancelled.
  if (!AllowEdit()) return;
  const auto old = static_cast<uint32_t>(Colors[static_cast<size_t>(index)]);
  QColor color(old & 0xFF, (old >> 8) & 0xFF, (old >> 16) & 0xFF);
  if (!ChooseColor || !ChooseColor(&color)) return;
  // The reverse of ColorCss: #4080ff becomes 0xFF8040. Alpha is dropped, so the value fits in 24
  // bits.
  const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(color.red()) |
                                             (static_cast<uint32_t>(color.green()) << 8) |
                                             (static_cast<uint32_t>(color.blue()) << 16));
  Colors[static_cast<size_t>(index)] = value;
  RowSwatch[index]->setStyleSheet(QStringLiteral("background: %1; border: 1px solid #506070;").arg(ColorCss(value)));
  if (host_.applyColor) host_.applyColor(index, Colors);
  SaveOrReport();
  const QImage source = host_.picture ? host_.picture(index) : QImage();
  RowPicture[index]->setPixmap(QPixmap::fromImage(TintImage(source, static_cast<uint32_t>(value))));
}

void TEditBtnListWin::BtnDeleteClick() {
  const TBtnListPresetItem* s = Selected();
  if (!s || s->user != 1 || s->path.isEmpty()) return;
  const QString text = L("Base", "Presets") + QStringLiteral(" : ") + s->text + QStringLiteral("\r\n\r\n") +
                       L("Base", "Delete") + QStringLiteral(" ?");
  if (AppMessage(GetProductTitle(false), text, 4) != IDYES) return;
  QFile::remove(s->path);
  // From the refill on, s must not be used. The entry above the deleted one is selected next:
  // deleting index 3 selects 2. That move is made with signals blocked, so the single call at the
  // end loads the preset once.
  const int old = BtnListPresets->currentIndex();
  FillPresetList(QString());
  if (old - 1 >= 0 && old - 1 < BtnListPresets->count()) {
    const QSignalBlocker block(BtnListPresets);
    BtnListPresets->setCurrentIndex(old - 1);
  }
  BtnListPresetsChange();
}

void TEditBtnListWin::BtnChgNameClick() {
  const TBtnListPresetItem* s = Selected();
  if (!s || s->user != 1 || s->path.isEmpty()) return;
  const QString oldPath = s->path;
  const QString oldName = s->text;
  QString newName;
  if (!AskNewName || !AskNewName(oldName, &newName)) return;
  newName = newName.trimmed();
  // A change of case alone does nothing. On a file system that ignores case, the new name would
  // otherwise collide with the preset's own file.
  if (newName.isEmpty() || newName.compare(oldName, Qt::CaseInsensitive) == 0) return;
  const QString candidate = PresetRenameCandidate(UserFolder(), newName);
  // A plain rename never replaces a file that appeared meanwhile.
  if (candidate.isEmpty() || !QFile::rename(oldPath, candidate)) return;
  // The file's content has not changed, so Hide, Colors and the rows stay valid without a reload.
  FillPresetList(candidate);
}

}  // namespace orv
