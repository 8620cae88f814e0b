// The look and layout of the main window: the player bar (the 10-second
// seek bar between the rate and zoom groups, the picture buttons, the state,
// time and volume row), the browse pane's colour schemes, the hand cursors,
// and the browse pane and clip strip shown or hidden (the compact view
// without the main menu and, maximized, the title bar).
#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QIcon>
#include <QPainter>
#include <QSet>
#include <QPixmap>
#include <QTreeWidget>

#include <cstring>
#include <exception>
#include <future>
#include <vector>

#include "controls/DirTree.h"
#include "controls/ImageButtons.h"
#include "controls/KsTrackBar.h"
#include "dialogs/BtnListPresets.h"
#include "controls/DirTree.h"
#include "mainwin/MainWin.h"
#include "mainwin/PlayerBarLayout.h"

namespace orv {

namespace {

constexpr int kSeekRowHeight = 20;
constexpr int kButtonRowTop = 22;
constexpr int kButtonSize = 26;
constexpr int kInfoRowTop = kButtonRowTop + kButtonSize + 2;
constexpr int kInfoRowHeight = 18;

// The glyph of each player-bar button, by list index.
const char* const kGlyphs[kBtnListCount] = {
    "\u25e7", "\u2b13", "\u2715", "\u275a\u275a", "\u25b6", "\u25a3", "\u21e4", "\u25c1", "\u25b7",
    "\u21e5", "K", "\u25c1K", "K\u25b7", "[", "[\u25c0", "\u25b6]", "]", "\u25c9", "+", "\u2702",
    "\u2750", "\u2699", "\u266a", "\u2212", "\u2194", "+"};

// A button picture: the glyph in the given colour on the bar's colour, with
// a frame for the hovered and pressed looks.
QImage GlyphPicture(const QString& glyph, QSize size, QColor text, QColor back, QColor frame) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(back);
  QPainter p(&img);
  if (frame.isValid()) {
    p.setPen(frame);
    p.drawRect(img.rect().adjusted(0, 0, -1, -1));
  }
  QFont f = p.font();
  f.setPixelSize(size.height() * 11 / 20);
  p.setFont(f);
  p.setPen(text);
  p.drawText(img.rect(), Qt::AlignCenter, glyph);
  return img;
}

// The looks of a picture button: its glyph plain, hovered, pressed,
// disabled and lit.
struct GlyphLooks {
  QImage def, over, down, dis, lit;
};

GlyphLooks MakeGlyphLooks(const QString& glyph, QSize size) {
  const QColor back(0x20, 0x20, 0x20);
  GlyphLooks looks;
  looks.def = GlyphPicture(glyph, size, QColor(0xE0, 0xE0, 0xE0), back, QColor());
  looks.over = GlyphPicture(glyph, size, Qt::white, QColor(0x38, 0x38, 0x38), QColor(0x70, 0x70, 0x70));
  looks.down = GlyphPicture(glyph, size, Qt::white, QColor(0x50, 0x50, 0x50), QColor(0x90, 0x90, 0x90));
  looks.dis = GlyphPicture(glyph, size, QColor(0x60, 0x60, 0x60), back, QColor());
  // The second look of a two-state button is lit.
  looks.lit = GlyphPicture(glyph, size, QColor(0x40, 0xC0, 0xFF), back, QColor());
  return looks;
}

// Gives a picture button its looks.
void SetGlyphLooks(ImageButtonBase* button, const GlyphLooks& looks) {
  if (auto* one = dynamic_cast<TJImageBtn*>(button)) {
    one->SetPicOver(looks.over);
    one->SetPicDown(looks.down);
    one->SetPicDis(looks.dis);
    one->SetPicDef1(looks.lit);
    one->SetPicDef2(looks.lit);
    one->SetPicDef(looks.def);
  } else if (auto* two = dynamic_cast<TJImageBtn2*>(button)) {
    for (int set = 0; set < 3; ++set) {
      two->SetPic(set, TJImageBtn2::kOver, looks.over);
      two->SetPic(set, TJImageBtn2::kDown, looks.down);
      two->SetPic(set, TJImageBtn2::kDis, looks.dis);
    }
    two->SetPic(1, TJImageBtn2::kDef, looks.lit);
    two->SetPic(2, TJImageBtn2::kDef, looks.lit);
    two->SetPic(0, TJImageBtn2::kDef, looks.def);
  }
}

// The player bar's picture buttons in the order they are made: the rate and
// zoom toggles of the 10-second row, then the button list.
struct PictureButtonSpec {
  const char* name;
  QString glyph;
  bool twoState;
  QSize size;
};

std::vector<PictureButtonSpec> PlayerBarButtons() {
  std::vector<PictureButtonSpec> specs{{"BtnSpeedToggle", QStringLiteral("\u00bb"), true, QSize(18, 18)},
                                       {"BtnZoomToggle", QStringLiteral("\u2922"), true, QSize(18, 18)}};
  for (int i = 0; i < kBtnListCount; ++i)
    specs.push_back({BtnListControlName(i), QString::fromUtf8(kGlyphs[i]), BtnListIsTwoState(i),
                     QSize(kButtonSize, kButtonSize)});
  return specs;
}

std::vector<GlyphLooks> MakePlayerBarLooks() {
  std::vector<GlyphLooks> looks;
  for (const PictureButtonSpec& spec : PlayerBarButtons()) looks.push_back(MakeGlyphLooks(spec.glyph, spec.size));
  return looks;
}

ImageButtonBase* MakePictureButton(QWidget* parent, const PictureButtonSpec& spec, const GlyphLooks& looks) {
  ImageButtonBase* b = spec.twoState ? static_cast<ImageButtonBase*>(new TJImageBtn2(parent))
                                     : static_cast<ImageButtonBase*>(new TJImageBtn(parent));
  b->setObjectName(QLatin1String(spec.name));
  b->resize(spec.size);
  SetGlyphLooks(b, looks);
  return b;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

}  // namespace

SeekRowPlacement LayoutSeek2Row(const SeekRowInput& in) {
  SeekRowPlacement out;
  int a = 0;
  if (in.limit > 100) {
    const int free = in.barWidth - in.speedBgWidth - in.speedToggleWidth - in.zoomBgWidth - in.zoomToggleWidth - 166;
    if (in.limit < free) a = (free - in.limit) / 2;
  }
  out.speedBgLeft = a + 12;
  out.speedToggleLeft = out.speedBgLeft + in.speedBgWidth;
  out.priorCapLeft = out.speedToggleLeft + in.speedToggleWidth - in.priorCapWidth + 68;
  out.zoomBgLeft = in.barWidth - in.zoomBgWidth - a - 8;
  out.zoomToggleLeft = out.zoomBgLeft - in.zoomToggleWidth;
  out.nextCapLeft = out.zoomToggleLeft - 68;
  out.seekLeft = out.priorCapLeft + in.priorCapWidth + 5;
  out.seekWidth = std::max(out.nextCapLeft - out.seekLeft - 5, 40);
  return out;
}

// The pictures are drawn into images (text on images may be drawn on any
// thread), the same ones the window's thread would draw: a few hundred
// glyphs laid out and drawn, which need not hold up the window's build.
struct TORVEWin::PlayerBarPictures {
  std::future<std::vector<GlyphLooks>> looks;
};

void TORVEWin::StartPlayerBarPictures() {
  playerBarPictures_ = std::make_shared<PlayerBarPictures>();
  try {
    playerBarPictures_->looks = std::async(std::launch::async, MakePlayerBarLooks);
  } catch (const std::exception&) {
    // No thread to be had: the bar draws its pictures itself.
  }
}

void TORVEWin::BuildPlayerBar(QWidget* bar) {
  const std::vector<PictureButtonSpec> buttons = PlayerBarButtons();
  std::vector<GlyphLooks> looks;
  if (playerBarPictures_ && playerBarPictures_->looks.valid())
    looks = playerBarPictures_->looks.get();
  else
    looks = MakePlayerBarLooks();
  playerBarPictures_.reset();
  auto button = [&](const char* name) {
    for (size_t i = 0; i < buttons.size(); ++i)
      if (std::strcmp(buttons[i].name, name) == 0) return MakePictureButton(bar, buttons[i], looks[i]);
    return static_cast<ImageButtonBase*>(nullptr);
  };
  bar->setFixedHeight(kInfoRowTop + kInfoRowHeight + 2);
  bar->setAttribute(Qt::WA_StyledBackground, true);

  // The 10-second row: rate group, the bar with its captions, zoom group.
  auto* speedBg = new QWidget(bar);
  speedBg->setObjectName(QStringLiteral("PanCurrSpeedBg"));
  speedBg->resize(46, 18);
  auto* speed = MakeLabel(speedBg, "PanCurrSpeed", QStringLiteral("x1.0"));
  speed->setGeometry(1, 1, 44, 16);
  speed->setAlignment(Qt::AlignCenter);
  button("BtnSpeedToggle");
  MakeLabel(bar, "Seek2TimePriorCap", QStringLiteral("-10 sec"))->resize(50, 18);
  Seek2Track->setParent(bar);
  Seek2Track->setMinimumHeight(0);
  Seek2Track->resize(100, 18);
  auto* next = MakeLabel(bar, "Seek2TimeNextCap", QStringLiteral("+10 sec"));
  next->resize(50, 18);
  next->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  button("BtnZoomToggle");
  auto* zoomBg = new QWidget(bar);
  zoomBg->setObjectName(QStringLiteral("PanCurrZoomBg"));
  zoomBg->resize(46, 18);
  auto* zoom = MakeLabel(zoomBg, "PanCurrZoom", QStringLiteral("Fit"));
  zoom->setGeometry(1, 1, 44, 16);
  zoom->setAlignment(Qt::AlignCenter);

  // The 26 buttons of the button list.
  for (int i = 0; i < kBtnListCount; ++i) button(BtnListControlName(i));
  SetBtnListDefaults(&btnListHide_, &btnListColors_);

  // State, zoom and time texts with the volume: the texts give way first,
  // so the time and the volume always show whole.
  auto* info = new QWidget(bar);
  info->setObjectName(QStringLiteral("PanPlayInfo"));
  auto* infoLayout = new QHBoxLayout(info);
  infoLayout->setContentsMargins(8, 0, 8, 0);
  infoLayout->setSpacing(8);
  PlayStateMsg = MakeLabel(info, "PlayStateMsg", QString());
  PlayStateMsg->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  PlayZoomMsg = MakeLabel(info, "PlayZoomMsg", QString());
  PlayZoomMsg->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  CurrentTimeCap = MakeLabel(info, "CurrentTimeCap", QStringLiteral("00:00:00.00/00:00:00.00"));
  CurrentTimeCap->setMinimumWidth(CurrentTimeCap->fontMetrics().horizontalAdvance(CurrentTimeCap->text()) + 4);
  CurrentTimeCap->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  VolumeMedia = new TKsTrackBar(info);
  VolumeMedia->setObjectName(QStringLiteral("VolumeMedia"));
  VolumeMedia->SetMax(10000);
  VolumeMedia->setFixedSize(100, 16);
  infoLayout->addWidget(PlayStateMsg, 2);
  infoLayout->addWidget(PlayZoomMsg, 1);
  infoLayout->addWidget(CurrentTimeCap, 0);
  infoLayout->addWidget(VolumeMedia, 0);
}

void TORVEWin::SetupLookSheet() {
  // Dark panels with white text; the browse pane a little lighter. Every text
  // rule names the main window's own panel (PanMain) as an ancestor, so the
  // dialogs and message boxes owned by this window keep the platform palette.
  // A dialog that still ends up below PanMain (owned by a child control) gets
  // the platform text colour back by the more specific last rule. The View
  // page and the panel below the file list are coloured here too, not by
  // style sheets of their own: a control's own sheet has every control
  // inside it styled against two sheets, as it is polished and each time
  // it is laid out. The folder tree's and the file list's colours of the
  // browse scheme are rules of this sheet too, for the same reason.
  lookSheetScheme_ = settings_.browseScheme;
  setStyleSheet(QStringLiteral(
      "QWidget#PanMain, QWidget#PanRight, QWidget#PanPlay1M, QWidget#PanPlay1B, QWidget#PanScrBoxClipM,"
      " QWidget#ClipListBar, QWidget#MovieTimeBar { background: #202020; color: white; }"
      " QWidget#PanFileMM { background: #303030; color: white; }"
      " QWidget#TabView, QWidget#PanFileMB { background: #303030; }"
      " QWidget#PanFileMB QLabel { color: white; }"
      " QWidget#PanMain QLabel, QWidget#PanMain QCheckBox, QWidget#PanMain QRadioButton,"
      " QWidget#PanMain QGroupBox, QWidget#PanMain QToolButton { color: white; }"
      // A pressed-in button keeps a dark face under its white text.
      " QWidget#PanMain QToolButton:checked { background: #5A5A5A; border: 1px solid #909090; border-radius: 2px; }"
      " QScrollArea#ScrBoxClips { background: #181818; }"
      " QScrollArea#ScrBoxVideo, QScrollArea#ScrBoxVideo > QWidget > QWidget { background: black; }"
      " QWidget#PanCurrSpeedBg, QWidget#PanCurrZoomBg { background: #606060; }"
      " QLabel#PanCurrSpeed, QLabel#PanCurrZoom { background: #2A2A2A; color: white; }"
      " QLabel#MoreFiltersLink { color: #4080ff; text-decoration: underline; }"
      " QWidget#PanFileMM QStackedWidget > QWidget { background: #303030; }"
      " QWidget#PanFileMM QTabWidget::pane { background: #303030; border: 1px solid #505050; }"
      " QWidget#PanFileMM QGroupBox { color: white; }"
      " QWidget#PanMain QDialog QLabel, QWidget#PanMain QDialog QCheckBox, QWidget#PanMain QDialog QRadioButton,"
      " QWidget#PanMain QDialog QGroupBox, QWidget#PanMain QDialog QToolButton { color: palette(window-text); }") +
                BrowseSchemeRules());
}

void TORVEWin::SetupLook() {
  for (const char* name : {"PanCurrSpeedBg", "PanCurrZoomBg", "PanPlay1B"})
    if (auto* w = findChild<QWidget*>(QLatin1String(name))) w->setAttribute(Qt::WA_StyledBackground, true);
  SeekTrack->SetColor(QColor(0x22, 0x22, 0x22));
  SeekTrack->SetColorFocusRect(QColor(0x22, 0x22, 0x22));
  Seek2Track->SetColor(QColor(0x2D, 0x2D, 0x2D));
  Seek2Track->SetColorFocusRect(QColor(0x2D, 0x2D, 0x2D));
  RelayoutPlayerBar();
}

void TORVEWin::BuildCommandControls() { RegisterFormCommands(Commands()); }

void TORVEWin::LayoutSeek2Track() {
  auto* bar = findChild<QWidget*>(QStringLiteral("PanPlay1B"));
  if (!bar) return;
  auto* speedBg = bar->findChild<QWidget*>(QStringLiteral("PanCurrSpeedBg"));
  auto* speedToggle = bar->findChild<QWidget*>(QStringLiteral("BtnSpeedToggle"));
  auto* prior = bar->findChild<QWidget*>(QStringLiteral("Seek2TimePriorCap"));
  auto* next = bar->findChild<QWidget*>(QStringLiteral("Seek2TimeNextCap"));
  auto* zoomToggle = bar->findChild<QWidget*>(QStringLiteral("BtnZoomToggle"));
  auto* zoomBg = bar->findChild<QWidget*>(QStringLiteral("PanCurrZoomBg"));
  if (!speedBg || !speedToggle || !prior || !next || !zoomToggle || !zoomBg) return;
  SeekRowInput in;
  in.barWidth = bar->width();
  in.limit = options_ ? options_->Limit10SecSeekBarWidth : 0;
  in.speedBgWidth = speedBg->width();
  in.speedToggleWidth = speedToggle->width();
  in.zoomBgWidth = zoomBg->width();
  in.zoomToggleWidth = zoomToggle->width();
  in.priorCapWidth = prior->width();
  const SeekRowPlacement at = LayoutSeek2Row(in);
  const int top = 1;
  speedBg->move(at.speedBgLeft, top);
  speedToggle->move(at.speedToggleLeft, top);
  prior->move(at.priorCapLeft, top);
  zoomBg->move(at.zoomBgLeft, top);
  zoomToggle->move(at.zoomToggleLeft, top);
  next->move(at.nextCapLeft, top);
  Seek2Track->setGeometry(at.seekLeft, top, at.seekWidth, kSeekRowHeight - 2);
}

void TORVEWin::LayoutBarButtons() { LayoutBarButtons(btnListHide_); }

void TORVEWin::LayoutBarButtons(const BtnListInts& hide) {
  auto* bar = findChild<QWidget*>(QStringLiteral("PanPlay1B"));
  if (!bar) return;
  std::array<ImageButtonBase*, kBtnListCount> buttons{};
  std::array<int, kBtnListCount> widths{};
  for (int i = 0; i < kBtnListCount; ++i) {
    buttons[size_t(i)] = dynamic_cast<ImageButtonBase*>(bar->findChild<QWidget*>(QLatin1String(BtnListControlName(i))));
    widths[size_t(i)] = buttons[size_t(i)] ? buttons[size_t(i)]->width() : 0;
  }
  const PlayerBarLayout layout = LayoutPlayerBarButtons(hide, widths, bar->width());
  for (int i = 0; i < kBtnListCount; ++i) {
    ImageButtonBase* b = buttons[size_t(i)];
    if (!b) continue;
    b->move(layout.left[size_t(i)], kButtonRowTop);
    b->setVisible(layout.visible[size_t(i)]);
  }
  if (auto* info = bar->findChild<QWidget*>(QStringLiteral("PanPlayInfo")))
    info->setGeometry(0, kInfoRowTop, bar->width(), kInfoRowHeight);
}

void TORVEWin::RelayoutPlayerBar() {
  // The bar follows the player side's width before its layout runs.
  if (auto* bar = findChild<QWidget*>(QStringLiteral("PanPlay1B")); bar && PanPlay1M)
    bar->resize(PanPlay1M->width(), bar->height());
  LayoutSeek2Track();
  LayoutBarButtons();
}

namespace {

struct BrowseColours {
  const char* listBack;
  const char* listFont;
  const char* treeBack;
  const char* treeFont;
};

const BrowseColours& BrowseColoursOf(int scheme) {
  static const BrowseColours kSchemes[] = {{"#303030", "white", "#303030", "white"},
                                           {"#ffffff", "black", "#ffffff", "black"},
                                           {"#d3d3d3", "black", "#303030", "white"},
                                           {"#c0c0c0", "black", "#303030", "white"},
                                           {"#a9a9a9", "black", "#303030", "white"}};
  return kSchemes[scheme >= 0 && scheme <= 4 ? scheme : 0];
}

}  // namespace

QString TORVEWin::BrowseSchemeRules() const {
  const BrowseColours& s = BrowseColoursOf(settings_.browseScheme);
  // Selected items: a light tint behind the text colour of BrowseItemLook.
  auto rules = [this](const char* name, bool tree, const char* back, const char* font) {
    QFont unused;
    QColor selected;
    BrowseItemLook(tree, true, &unused, &selected);
    return QStringLiteral(" QTreeView#%1 { background: %2; color: %3; }"
                          " QTreeView#%1::item:selected { background: rgba(110, 150, 210, 110); color: %4; }")
        .arg(QLatin1String(name), QLatin1String(back), QLatin1String(font), selected.name());
  };
  return rules("FileListV", false, s.listBack, s.listFont) + rules("JDirTree", true, s.treeBack, s.treeFont);
}

void TORVEWin::ApplyBrowseColors() {
  if (settings_.browseScheme != lookSheetScheme_) SetupLookSheet();
  const BrowseColours& s = BrowseColoursOf(settings_.browseScheme);
  // The tree takes the icon set for its background and is built again, on
  // the folder it shows.
  if (JDirTree) {
    JDirTree->SetIconType(QLatin1String(s.treeFont) == QLatin1String("white") ? 1 : 0);
    JDirTree->SetThemeExplorer(QLatin1String(s.treeBack) == QLatin1String("#ffffff"));
    const QString shown = JDirTree->GetCurrentPath();
    if (!shown.isEmpty()) JDirTree->DirTreeInit(true, shown);
  }
}

void TORVEWin::BrowseItemLook(bool tree, bool selected, QFont* font, QColor* text) const {
  const int scheme = settings_.browseScheme;
  const QColor darkBlue(0x00, 0x14, 0x96), lightYellow(0xFF, 0xFF, 0x96);
  font->setBold(selected);
  // The folder tree stays dark except in the white scheme.
  const bool light = tree ? scheme == 1 : scheme != 0;
  if (selected)
    *text = light ? darkBlue : lightYellow;
  else
    *text = light ? QColor(Qt::black) : QColor(Qt::white);
}

void TORVEWin::CheckBrowseColorItem() {
  const char* const items[] = {"PfBgColorBlack", "PfBgColorWhite", "PfBgColorLightGrey", "PfBgColorSilver",
                               "PfBgColorDarkGray"};
  for (int i = 0; i < 5; ++i)
    if (auto* a = findChild<QAction*>(QLatin1String(items[i]))) a->setChecked(i == settings_.browseScheme);
}

void TORVEWin::SetBrowseColor(QObject* sender) {
  const char* const items[] = {"PfBgColorBlack", "PfBgColorWhite", "PfBgColorLightGrey", "PfBgColorSilver",
                               "PfBgColorDarkGray"};
  settings_.browseScheme = 0;
  for (int i = 0; i < 5; ++i)
    if (sender && sender->objectName() == QLatin1String(items[i])) settings_.browseScheme = i;
  ApplyBrowseColors();
}

QIcon ProgramIcon() {
  // A film frame with a play mark, drawn at the sizes window managers ask for.
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal m = size / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRoundedRect(QRectF(m, 2 * m, size - 2 * m, size - 4 * m), 2 * m, 2 * m);
    p.setBrush(QColor(0xF7, 0xA4, 0x09));
    const QPointF play[] = {{5.5 * m, 5 * m}, {5.5 * m, 11 * m}, {11 * m, 8 * m}};
    p.drawPolygon(play, 3);
    icon.addPixmap(pm);
  }
  return icon;
}

void TORVEWin::SetHandCursors() {
  // The pointing hand on everything that acts on a click.
  const char* const clickable[] = {
      "BtnRefreshFileList", "BtnHideFile",     "BtnHideClips",     "BtnMediaClose",   "BtnPause",
      "BtnPlay",            "BtnHome",         "BtnPrior",         "BtnNext",         "BtnEnd",
      "BtnFullScreen",      "BtnShowKeyframe", "BtnPrevKey",       "BtnNextKey",      "BtnSelStart",
      "BtnSelEnd",          "BtnGoToSelStart", "BtnGoToSelEnd",    "BtnPreviewSelection", "BtnAddClip",
      "BtnUnlinkClip",      "BtnCopyClip",     "BtnNewProject",    "BtnOpenProject",  "BtnSaveProject",
      "BtnProduceMda",      "BtnProduceMda2",  "BtnTimeZoomOut",   "BtnTimeZoomIn",   "BtnTimeZoomFit",
      "BtnTimeZoomOut2",    "BtnTimeZoomIn2",  "BtnTimeZoomFit2",  "BtnFileListClose", "BtnClipListClose",
      "MoreFiltersLink"};
  // One walk of the window instead of one per name.
  QSet<QString> names;
  for (const char* name : clickable) names.insert(QLatin1String(name));
  for (QWidget* w : findChildren<QWidget*>())
    if (names.contains(w->objectName())) w->setCursor(Qt::PointingHandCursor);
}

// ---------------------------------------------------------------------------
// Panes shown and hidden

void TORVEWin::ToggleFilePane(QObject* sender) {
  // The panes stay as they are while the video fills the screen.
  if (IsPlayerFullScreen()) return;
  const bool show = PanFileMM->isHidden();
  if (show) {
    // Out of the compact view the window has its frame again, whatever
    // took it (the hide-title command included), so it can be moved.
    SetTitleBarVisible(true);
    menuBar()->setVisible(true);
    PanFileMM->setVisible(true);
    if (startupDone_ && sender != FirstTimer) rememberFolder_ = true;
  } else {
    // The compact view: no main menu and, maximized, no title bar; the
    // start-up timer's hide keeps the title.
    if (sender != FirstTimer) SetTitleBarVisible(false);
    menuBar()->setVisible(false);
    PanFileMM->setVisible(false);
    FocusSeekBar();
  }
  // The video area changed its width: lay the video out for it.
  ScrBoxVideoResize();
}

void TORVEWin::SetTitleBarVisible(bool visible) {
  const bool frameless = windowFlags() & Qt::FramelessWindowHint;
  if (visible) {
    if (!frameless) return;
    // Changing the frame hides the window; it shows again in the state
    // (maximized or not) it had.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, false);
    if (wasVisible) show();
  } else if (isMaximized() && !frameless) {
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, true);
    if (wasVisible) show();
  }
}

void TORVEWin::ToggleClipStrip() {
  // The strip stays as it is while the video fills the screen.
  if (PanVideo->window() != this) return;
  PanScrBoxClipM->setVisible(PanScrBoxClipM->isHidden());
  RepaintFocusedSeekBar();
}

}  // namespace orv
