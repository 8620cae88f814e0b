// The player bar's button list on the main window: the preset in use, the
// buttons' tinted pictures and the button-list editor launched over the bar.
#include <QApplication>

#include "controls/ImageButtons.h"
#include "dialogs/EditBtnListWin.h"
#include "foundation/Placement.h"
#include "mainwin/MainWin.h"
#include "mainwin/PlayerBarLayout.h"
#include "mainwin/SlotRecords.h"
#include "platform/SettingsStore.h"

namespace orv {

namespace {

// Opaque value name of the preset path under the program's main key (shared
// by every instance slot).
const QString kPresetValue = QStringLiteral("BlPst");

// The default picture of a state (0 to 2) of a player-bar button.
QImage DefaultPicture(const ImageButtonBase* button, int state) {
  if (const auto* one = dynamic_cast<const TJImageBtn*>(button)) {
    switch (state) {
      case 0: return one->PicDef();
      case 1: return one->PicDef1();
      case 2: return one->PicDef2();
      default: return {};
    }
  }
  if (const auto* two = dynamic_cast<const TJImageBtn2*>(button)) return two->Pic(state, TJImageBtn2::kDef);
  return {};
}

void SetDefaultPicture(ImageButtonBase* button, int state, const QImage& picture) {
  if (auto* one = dynamic_cast<TJImageBtn*>(button)) {
    switch (state) {
      case 0: one->SetPicDef(picture); break;
      case 1: one->SetPicDef1(picture); break;
      case 2: one->SetPicDef2(picture); break;
      default: break;
    }
  } else if (auto* two = dynamic_cast<TJImageBtn2*>(button)) {
    two->SetPic(state, TJImageBtn2::kDef, picture);
  }
}

// The default pictures of the window's player-bar buttons by list index.
std::function<QImage(int, int)> ButtonPictureSource(const TORVEWin* window) {
  return [window](int index, int state) {
    const ImageButtonBase* button = window->GetBtnListButton(index);
    return button ? DefaultPicture(button, state) : QImage();
  };
}

}  // namespace

QPoint EditBtnListPosition(const QRect& dialog, int selStartTop, int barLeft, int barWidth) {
  int top = dialog.top();
  const int limit = selStartTop - 10;
  if (top + dialog.height() > limit) top = std::max(limit - dialog.height(), 20);
  const int left = std::max(barLeft + (barWidth - dialog.width()) / 2, 20);
  return {left, top};
}

ImageButtonBase* TORVEWin::GetBtnListButton(int index) const {
  if (index < 0 || index >= kBtnListCount) return nullptr;
  auto* bar = findChild<QWidget*>(QStringLiteral("PanPlay1B"));
  return bar ? dynamic_cast<ImageButtonBase*>(bar->findChild<QWidget*>(QLatin1String(BtnListControlName(index))))
             : nullptr;
}

void TORVEWin::BuildBtnListPictures() { btnListPictures_.Build(ButtonPictureSource(this)); }

bool TORVEWin::TintBtnListPicture(int index, int state, uint32_t color, QImage* target) {
  // A button's pictures are taken before its first tint, so one not taken
  // yet still shows its untinted pictures.
  if (!btnListPictures_.Taken(index))
    btnListPictures_.BuildButton(index, ButtonPictureSource(this));
  return btnListPictures_.Tint(index, state, color, target);
}

void TORVEWin::ApplyBtnListColor(int index, const BtnListInts& colors) {
  if (index < 0 || index >= kBtnListCount) return;
  const auto i = static_cast<size_t>(index);
  // A button already in this colour keeps its pictures: at the start only
  // the buttons the preset tints are drawn again.
  if (colors[i] == btnListShownColors_[i]) return;
  ImageButtonBase* button = GetBtnListButton(index);
  if (!button) return;
  const auto color = static_cast<uint32_t>(colors[i]);
  for (int state = 0; state < 3; ++state) {
    QImage tinted;
    if (TintBtnListPicture(index, state, color, &tinted)) SetDefaultPicture(button, state, tinted);
  }
  btnListShownColors_[i] = colors[i];
  button->ResetCurrentPic();
}

void TORVEWin::ApplyBtnListColors(const BtnListInts& colors) {
  for (int i = 0; i < kBtnListCount; ++i) ApplyBtnListColor(i, colors);
}

void TORVEWin::SavePresetName() {
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, OrvSettingsKeyPath(), true)) key.WriteString(kPresetValue, presetPath_);
}

void TORVEWin::LoadPresetName() {
  presetPath_.clear();
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, OrvSettingsKeyPath(), false)) key.ReadString(kPresetValue, &presetPath_);
  LoadBtnListPreset(presetPath_, &btnListHide_, &btnListColors_);
  ApplyBtnListColors(btnListColors_);
}

void TORVEWin::EditButtonList() {
  BuildBtnListPictures();
  // Every button shows its live look while the editor tints it.
  std::array<bool, kBtnListCount> wasEnabled{};
  for (int i = 0; i < kBtnListCount; ++i) {
    if (ImageButtonBase* b = GetBtnListButton(i)) {
      wasEnabled[size_t(i)] = b->isEnabled();
      b->setEnabled(true);
    }
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  BtnListHost host;
  host.picture = [this](int index) {
    QImage source;
    TintBtnListPicture(index, 0, 0, &source);
    return source;
  };
  host.hint = [this](int index) {
    const ImageButtonBase* b = GetBtnListButton(index);
    return b ? b->toolTip() : QString();
  };
  host.layout = [this](const BtnListInts& hide) { LayoutBarButtons(hide); };
  host.applyColor = [this](int index, const BtnListInts& colors) { ApplyBtnListColor(index, colors); };
  {
    TEditBtnListWin editor(this, std::move(host));
    editor.SetButtons(presetPath_, btnListHide_, btnListColors_);
    QApplication::restoreOverrideCursor();
    PlaceFormBeside(&editor, this, false, false);
    // Over the player bar, clear of the buttons it acts on.
    auto* bar = findChild<QWidget*>(QStringLiteral("PanPlay1B"));
    ImageButtonBase* selStart = GetBtnListButton(BtnSelStart);
    if (bar && selStart) {
      const QRect frame = editor.frameGeometry();
      const QPoint at = EditBtnListPosition(frame, selStart->mapToGlobal(QPoint(0, 0)).y(),
                                            bar->mapToGlobal(QPoint(0, 0)).x(), bar->width());
      editor.move(at);
    }
    if (RunEditBtnListWin)
      RunEditBtnListWin(&editor);
    else
      editor.exec();
    presetPath_ = editor.GetSelectedPreset();
  }
  for (int i = 0; i < kBtnListCount; ++i) {
    if (ImageButtonBase* b = GetBtnListButton(i)) b->setEnabled(wasEnabled[size_t(i)]);
  }
  // The preset file holds every change the editor made.
  SavePresetName();
  LoadBtnListPreset(presetPath_, &btnListHide_, &btnListColors_);
  ApplyBtnListColors(btnListColors_);
  LayoutBarButtons();
}

}  // namespace orv
