// The Filter tab: per container and per codec the splitter and decoder the
// player uses, the video renderer, the audio output and the subtitle
// filter, with the buttons that open a filter's property pages or its
// information, recommend the defaults, and re-open the file with changed
// choices. The choices live in the player's filter-choice object; the combos
// only show them.
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>

#include "foundation/Language.h"
#include "mainwin/MainWin.h"
#include "filters/FilterChoice.h"
#include "filters/FilterInfoWin.h"
#include "filters/FilterMenus.h"
#include "player/SDXMediaPlayClass.h"
#include "platform/SettingsStore.h"

namespace orv {

namespace {

// The values double as indexes: into the four name tables below, into columns, rowIndex and inUse,
// and into pagesRefreshed_. A page added or moved here needs the same change in those tables and
// in the loops that count to 3.
enum Page { kSplitterPage = 0, kVideoPage = 1, kAudioPage = 2 };

// One row of the tab: label, combo (or check box), information button and
// the format key of the combo (empty for the renderer and subtitle rows).
struct FilterRow {
  Page page;
  const char* label;
  const char* combo;
  const char* info;
  // In a row that has a key, the combo's name is "CB_" followed by this key. Other code relies on
  // that both ways: it puts "CB_" in front of a format key's name to find the combo, and drops the
  // first three characters of a combo's name to get the key back.
  const char* key;
};

// Within a page the rows appear from top to bottom in table order. A new format row needs a key
// that FormatKeys() also knows, or its pick is never stored and its list is never filled.
constexpr FilterRow kRows[] = {
    {kSplitterPage, "AVI :", "CB_SplitterAVI", "Btn_SplitterInfoAVI", "SplitterAVI"},
    {kSplitterPage, "MPEG1 :", "CB_SplitterMPEG1", "Btn_SplitterInfoMPEG1", "SplitterMPEG1"},
    {kSplitterPage, "MPEG2-PS :", "CB_SplitterMPEG2PS", "Btn_SplitterInfoMPEG2PS", "SplitterMPEG2PS"},
    {kSplitterPage, "MPEG2-TS :", "CB_SplitterMPEG2TS", "Btn_SplitterInfoMPEG2TS", "SplitterMPEG2TS"},
    {kSplitterPage, "BDAV :", "CB_SplitterBDAV", "Btn_SplitterInfoBDAV", "SplitterBDAV"},
    {kSplitterPage, "MP4 :", "CB_SplitterMP4", "Btn_SplitterInfoMP4", "SplitterMP4"},
    {kSplitterPage, "MOV/3GP :", "CB_SplitterMOV", "Btn_SplitterInfoMOV", "SplitterMOV"},
    {kSplitterPage, "MKV :", "CB_SplitterMKV", "Btn_SplitterInfoMKV", "SplitterMKV"},
    {kSplitterPage, "WebM :", "CB_SplitterWebM", "Btn_SplitterInfoWebM", "SplitterWebM"},
    {kSplitterPage, "ASF/WMV :", "CB_SplitterASF", "Btn_SplitterInfoASF", "SplitterASF"},
    {kSplitterPage, "OGG :", "CB_SplitterOGG", "Btn_SplitterInfoOGG", "SplitterOGG"},
    {kSplitterPage, "RM :", "CB_SplitterRM", "Btn_SplitterInfoRM", "SplitterRM"},
    {kSplitterPage, "FLV :", "CB_SplitterFLV", "Btn_SplitterInfoFLV", "SplitterFLV"},
    {kSplitterPage, "Audio files :", "CB_SplitterAudio", "Btn_SplitterInfoAudio", "SplitterAudio"},
    {kVideoPage, "H265/HEVC :", "CB_VideoH265", "Btn_VideoInfoH265", "VideoH265"},
    {kVideoPage, "H264/AVC1 :", "CB_VideoH264", "Btn_VideoInfoH264", "VideoH264"},
    {kVideoPage, "VP8/VP9 :", "CB_VideoVP9", "Btn_VideoInfoVP9", "VideoVP9"},
    {kVideoPage, "MPEG4/XVID :", "CB_VideoXVID", "Btn_VideoInfoXVID", "VideoXVID"},
    {kVideoPage, "DIVX :", "CB_VideoDIVX", "Btn_VideoInfoDIVX", "VideoDIVX"},
    {kVideoPage, "VC-1 :", "CB_VideoVC1", "Btn_VideoInfoVC1", "VideoVC1"},
    {kVideoPage, "WMV :", "CB_VideoWMV", "Btn_VideoInfoWMV", "VideoWMV"},
    {kVideoPage, "MPEG1 :", "CB_VideoMPEG1", "Btn_VideoInfoMPEG1", "VideoMPEG1"},
    {kVideoPage, "MPEG2 :", "CB_VideoMPEG2", "Btn_VideoInfoMPEG2", "VideoMPEG2"},
    {kVideoPage, "MJPEG :", "CB_VideoMJPEG", "Btn_VideoInfoMJPEG", "VideoMJPEG"},
    {kVideoPage, "RealVideo :", "CB_VideoRealV", "Btn_VideoInfoRealV", "VideoRealV"},
    {kVideoPage, "Subtitles :", "ChkLoadDirectVobSub", "Btn_VideoInfoDVS", ""},
    {kVideoPage, "Renderer :", "CB_VideoRenderer", "Btn_VideoInfoRdr", ""},
    {kAudioPage, "AC3 :", "CB_AudioAC3", "Btn_AudioInfoAC3", "AudioAC3"},
    {kAudioPage, "DTS :", "CB_AudioDTS", "Btn_AudioInfoDTS", "AudioDTS"},
    {kAudioPage, "MP3 :", "CB_AudioMP3", "Btn_AudioInfoMP3", "AudioMP3"},
    {kAudioPage, "MP1/2 :", "CB_AudioMP12", "Btn_AudioInfoMP12", "AudioMP12"},
    {kAudioPage, "AAC :", "CB_AudioAAC", "Btn_AudioInfoAAC", "AudioAAC"},
    {kAudioPage, "WMA :", "CB_AudioWMA", "Btn_AudioInfoWMA", "AudioWMA"},
    {kAudioPage, "LPCM :", "CB_AudioLPCM", "Btn_AudioInfoLPCM", "AudioLPCM"},
    {kAudioPage, "Vorbis :", "CB_AudioVorbis", "Btn_AudioInfoVorbis", "AudioVorbis"},
    {kAudioPage, "Opus :", "CB_AudioOpus", "Btn_AudioInfoOpus", "AudioOpus"},
    {kAudioPage, "FLAC :", "CB_AudioFLAC", "Btn_AudioInfoFLAC", "AudioFLAC"},
    {kAudioPage, "Renderer :", "CB_AudioRenderer", "Btn_AudioInfoRdr", ""},
};

// These four tables are indexed by Page, so their entries have to stay in the order splitter,
// video, audio.
const char* const kPageNames[] = {"TabFtrSplitter", "TabFtrVideo", "TabFtrAudio"};
const char* const kRecommendNames[] = {"BtnRecommendSplitter", "BtnRecommendVideo", "BtnRecommendAudio"};
const char* const kFilterMenuNames[] = {"BtnPlayFilterInfoSplitter", "BtnPlayFilterInfoVideo", "BtnPlayFilterInfoAudio"};
const char* const kReopenNames[] = {"Btn_SplitterReopen", "Btn_VideoReopen", "Btn_AudioReopen"};

// The renderer the player recommends on current systems.
constexpr int32_t kRecommendedRenderer = 4128;

// The format list of a key name; -1 when there is none.
int ListOfKey(const QString& key) {
  // The position found here is also the list number that the filter-choice object takes in its
  // fill, save, reset and get calls, so callers test for a negative result before passing it on.
  const auto& keys = FormatKeys();
  for (int i = 0; i < kFormatKeyCount; ++i)
    if (key == QLatin1String(keys[size_t(i)].name)) return i;
  return -1;
}

// Combo items are drawn plainly: background, then the text 2 pixels in,
// centred vertically.
class PlainItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base class's paint is not called, so an icon, check mark or focus frame on an item would
  // not show.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    // Half of the height left over goes above the text: in an 18 pixel item with a 14 pixel font,
    // spare is 4 and the text starts 2 pixels down.
    const int spare = option.rect.height() - option.fontMetrics.height();
    painter->drawText(QRect(option.rect.left() + 2, option.rect.top() + spare / 2, option.rect.width() - 2,
                            option.fontMetrics.height()),
                      Qt::AlignLeft | Qt::AlignTop, index.data().toString());
  }
  // The width still comes from the style, so long filter names keep their room; the height is
  // fixed at 18 pixels whatever the font.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 18);
  }
};

// A filter list: its popup (made by the first look at the list's view) gets
// the plain item look and its width when it first opens, so building the
// tab's many lists makes no popups.
class FilterListCombo : public QComboBox {
 public:
  // The delegate is only kept for later. This class never deletes it; the window is its parent and
  // it serves the other lists too.
  FilterListCombo(QStyledItemDelegate* delegate, QWidget* parent) : QComboBox(parent), delegate_(delegate) {}
  void showPopup() override {
    // A delegate still held here means the popup has not been opened yet. Clearing the pointer
    // makes the set-up run once, and it has to happen before the base call so that the first
    // opening already has the look and width.
    if (delegate_) {
      setItemDelegate(delegate_);
      view()->setMinimumWidth(240);
      delegate_ = nullptr;
    }
    QComboBox::showPopup();
  }

 private:
  QStyledItemDelegate* delegate_;
};

}  // namespace

// Returns null without a player or while the FilterChoice call is not set, so each user of the
// result has to be ready for null.
SDXFilterManualLinkClass* TORVEWin::FilterChoices() const {
  if (!player_ || !playerCalls_.FilterChoice) return nullptr;
  return playerCalls_.FilterChoice(player_.get());
}

// The names are read from the table and not from the widgets, so the answer is the same before and
// after the rows are made.
QStringList TORVEWin::FilterInfoButtonNames() {
  QStringList names;
  for (const FilterRow& row : kRows) names << QLatin1String(row.info);
  return names;
}

namespace {

// Sees the first showing of the Filter tab's page.
class FirstShowHook : public QObject {
 public:
  // The page becomes the parent, so the hook is deleted with it if the page is never shown.
  FirstShowHook(QWidget* page, std::function<void()> onShow) : QObject(page), onShow_(std::move(onShow)) {
    page->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show && watched == parent()) {
      // The hook takes itself off before it runs the action, because the action shows more widgets
      // and must not be started twice. It is deleted later and not at once, since its own method
      // is still running and onShow_ is still to be called.
      watched->removeEventFilter(this);
      deleteLater();
      onShow_();
    }
    // False lets the page handle its show event as usual; the hook only watches.
    return false;
  }

 private:
  std::function<void()> onShow_;
};

}  // namespace

void TORVEWin::BuildFilterTabWhenShown() {
  if (filterTabBuilt_ || !tabFilter_) return;
  // The hook needs no pointer here because the page owns it. If something else asks for the tab
  // first, the later call from the hook finds it built and does nothing more.
  new FirstShowHook(tabFilter_, [this] { EnsureFilterTab(); });
}

// Makes the tab's rows on the first call and returns the tab on later ones; the result is null
// when the window has no Filter tab. It builds the controls, puts them into the keyboard order,
// replays what was asked of the tab too early, and finally shows and lays out the result if the
// page is already visible.
QWidget* TORVEWin::EnsureFilterTab() {
  if (filterTabBuilt_ || !tabFilter_) return tabFilter_;
  // Set before the building starts, so a nested call returns at once. CatchUpFilterTab needs it
  // too: the page operations it runs only make a note for later while this flag is false.
  filterTabBuilt_ = true;
  QWidget* tab = tabFilter_;
  const bool late = commandsBound_;
  // Taken before anything is made, so that the controls added by the build can be told from the
  // old ones afterwards.
  const QList<QWidget*> before = findChildren<QWidget*>();
  BuildFilterTabControls();
  if (late) {
    // Made after the window: the new controls stand last in the keyboard
    // order. They take the place they have when made with the window, after
    // the View tab's rotation default button.
    const QSet<QWidget*> old(before.begin(), before.end());
    QWidget* previous = findChild<QWidget*>(QStringLiteral("BtnVRotateDefault"));
    QList<QWidget*> made;
    // The new widgets are collected first and moved in a second loop, because setTabOrder changes
    // the very chain that is being walked here. Widgets that take no focus are left out.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
      if (!old.contains(w) && w->focusPolicy() != Qt::NoFocus) made << w;
    for (QWidget* w : made) {
      // Without the rotation default button there is nothing to follow, and the new controls keep
      // their place at the end of the order.
      if (!previous) break;
      QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }
  CatchUpFilterTab();
  if (tab->isVisible()) {
    // Made while the page shows (its first showing): what was made is shown
    // and laid out now, before the page paints, as it would have been had it
    // been made with the window.
    for (QWidget* w : tab->findChildren<QWidget*>()) {
      // Windows such as a combo's popup must not be opened here, and a widget inside a hidden
      // parent gets shown along with that parent.
      if (w->isWindow() || !w->parentWidget()->isVisible() || w->isVisible()) continue;
      // Widgets hidden on purpose stay hidden, for example the re-open buttons, which the build
      // hides until a row is in use.
      if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
      w->show();
    }
    // The inner layouts are settled before the tab's own, now and not on the next pass of the
    // event loop, which would come after the first paint.
    for (QWidget* w : tab->findChildren<QWidget*>())
      if (w->layout() && w->isVisible()) w->layout()->activate();
    if (tab->layout()) tab->layout()->activate();
  }
  return tab;
}

// Replays the steps that ran before the rows existed; each flag says that its step was asked for.
// The order matters at the end: MarkFiltersInUse disables all three re-open buttons, and the page
// refreshes then enable those whose filter differs from the choice.
void TORVEWin::CatchUpFilterTab() {
  if (commandsBound_) unboundCommands_ = commands_->Bind(this);
  if (textsSet_) SetControlTextsWithin(tabFilter_);
  if (filterHintsSet_) SetupFilterTab();
  // The subtitle row's information button is offered with the switch.
  if (player_)
    if (auto* info = findChild<QWidget*>(QStringLiteral("Btn_VideoInfoDVS"))) info->setEnabled(ChkLoadDirectVobSub->isEnabled());
  if (filtersMarked_) MarkFiltersInUse();
  if (pagesRefreshed_[kSplitterPage]) RefreshSplitterPage();
  if (pagesRefreshed_[kVideoPage]) RefreshVideoPage();
  if (pagesRefreshed_[kAudioPage]) RefreshAudioPage();
}

// Run once, from EnsureFilterTab; a second run would make every label and button again. It expects
// the three page widgets, the subtitle check box, the MoreFiltersLink label and a layout on the
// tab to exist already, since it uses them without a test.
void TORVEWin::BuildFilterTabControls() {
  auto* tabFilter = tabFilter_;
  // Dark pages under the pane's white texts; the combos keep their own look.
  tabFilter->setAttribute(Qt::WA_StyledBackground);
  // The selectors go by object name, and the names ending in Rows are given to the columns below.
  // A widget renamed in only one of the two places loses its dark background.
  tabFilter->setStyleSheet(QStringLiteral(
      "QWidget#TabFilter, QWidget#TabFtrSplitter, QWidget#TabFtrVideo, QWidget#TabFtrAudio,"
      " QWidget#TabFtrSplitterRows, QWidget#TabFtrVideoRows, QWidget#TabFtrAudioRows,"
      " QWidget#PanFilterBottom { background: #303030; }"));
  auto* delegate = new PlainItemDelegate(this);
  QWidget* columns[3] = {};
  for (int p = 0; p < 3; ++p) {
    auto* page = findChild<QWidget*>(QLatin1String(kPageNames[p]));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(2, 2, 2, 2);
    auto* top = new QWidget(page);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto* recommend = new QToolButton(top);
    recommend->setObjectName(QLatin1String(kRecommendNames[p]));
    recommend->setText(QStringLiteral("Recommend"));
    recommend->setAutoRaise(true);
    auto* menuButton = new QToolButton(top);
    menuButton->setObjectName(QLatin1String(kFilterMenuNames[p]));
    menuButton->setText(QStringLiteral("Filter ..."));
    menuButton->setAutoRaise(true);
    // Stays disabled until MarkFiltersInUse finds the player in a state other than 0.
    menuButton->setEnabled(false);
    topLayout->addWidget(recommend);
    topLayout->addStretch(1);
    topLayout->addWidget(menuButton);
    pageLayout->addWidget(top);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows are placed by fixed coordinates and no layout knows their extent, so the column
    // keeps the size given to it at the end of the row loop and the area scrolls over it.
    scroll->setWidgetResizable(false);
    columns[p] = new QWidget;
    columns[p]->setObjectName(QLatin1String(kPageNames[p]) + QStringLiteral("Rows"));
    columns[p]->setAttribute(Qt::WA_StyledBackground);
    scroll->setWidget(columns[p]);
    pageLayout->addWidget(scroll, 1);
    // Each page has one re-open button, a child of the scrolled column so that it moves with the
    // rows. MarkFiltersInUse puts it beside the row that is in use.
    auto* reopen = new QToolButton(columns[p]);
    reopen->setObjectName(QLatin1String(kReopenNames[p]));
    reopen->setText(QStringLiteral("R"));
    reopen->setToolTip(QStringLiteral("Re-open"));
    reopen->setAutoRaise(true);
    reopen->setFixedSize(18, 18);
    reopen->hide();
    reopen->setEnabled(false);
  }

  // Rows, 30 pixels apart: right-aligned label, combo, information button.
  // The lists made before are found by name from one walk of the window; a
  // name several carry is looked up in the window as before.
  QHash<QString, QComboBox*> combosByName;
  QSet<QString> sharedComboNames;
  // The first combo with a name is kept in the map; a second one with the same name only marks
  // that name as shared, which sends the lookup back to findChild.
  auto noteCombo = [&](QComboBox* c) {
    const QString name = c->objectName();
    if (name.isEmpty()) return;
    if (combosByName.contains(name)) sharedComboNames.insert(name);
    else combosByName.insert(name, c);
  };
  for (QComboBox* c : findChildren<QComboBox*>()) noteCombo(c);
  int rowIndex[3] = {0, 0, 0};
  for (const FilterRow& row : kRows) {
    QWidget* column = columns[row.page];
    // Each page counts its own rows, so the first row sits at 4, the second at 34 and the fourth
    // at 94, however the pages are mixed in the table.
    const int y = 4 + 30 * rowIndex[row.page]++;
    auto* label = new QLabel(QLatin1String(row.label), column);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(0, y, 96, 22);
    if (QLatin1String(row.combo) == QLatin1String("ChkLoadDirectVobSub")) {
      label->setObjectName(QStringLiteral("LabelSubtitles"));
      // The check box already exists and is only moved here. Changing a widget's parent hides it,
      // which is why show() follows.
      ChkLoadDirectVobSub->setParent(column);
      ChkLoadDirectVobSub->setToolTip(QStringLiteral("Load DirectVobSub"));
      ChkLoadDirectVobSub->setGeometry(100, y, 150, 22);
      ChkLoadDirectVobSub->show();
    } else {
      const QString comboName = QLatin1String(row.combo);
      QComboBox* combo =
          sharedComboNames.contains(comboName) ? findChild<QComboBox*>(comboName) : combosByName.value(comboName);
      if (combo) {
        // A combo made earlier is moved and gets its look at once; asking for view() makes its
        // popup now, the cost that FilterListCombo puts off for the lists made below.
        combo->setParent(column);
        combo->setItemDelegate(delegate);
        combo->view()->setMinimumWidth(240);
      } else {
        combo = new FilterListCombo(delegate, column);
        combo->setObjectName(comboName);
        // Noted like the others, so that a later row with the same combo name would find this one
        // and not make a second.
        noteCombo(combo);
      }
      combo->setMaxVisibleItems(20);
      combo->setGeometry(100, y, 150, 22);
      combo->show();
    }
    auto* info = new QToolButton(column);
    info->setObjectName(QLatin1String(row.info));
    info->setText(QStringLiteral("i"));
    info->setToolTip(QStringLiteral("Filter Information"));
    info->setAutoRaise(true);
    // The combo ends at 100 + 150 = 250, so the button stands 4 pixels to its right, and 2 pixels
    // down centres its 18 pixels in the 22 pixel row.
    info->setGeometry(254, y + 2, 18, 18);
  }
  // The column's height follows its row count: the 14 splitter rows give 8 + 30 * 14 = 428, and
  // the last of them, at 394, ends at 416.
  for (int p = 0; p < 3; ++p) columns[p]->resize(300, 8 + 30 * rowIndex[p]);

  // The bottom: the link to more filters and the refresh picture.
  auto* bottom = new QWidget(tabFilter);
  bottom->setObjectName(QStringLiteral("PanFilterBottom"));
  bottom->setAttribute(Qt::WA_StyledBackground);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(2, 0, 2, 0);
  auto* link = findChild<QLabel*>(QStringLiteral("MoreFiltersLink"));
  link->setParent(bottom);
  link->setStyleSheet(QStringLiteral("color: #4080ff; text-decoration: underline;"));
  link->setCursor(Qt::PointingHandCursor);
  link->show();
  auto* refresh = new QToolButton(bottom);
  refresh->setObjectName(QStringLiteral("ImgRefreshFilterList"));
  refresh->setText(QStringLiteral("\u21BB"));
  refresh->setToolTip(QStringLiteral("Refresh Filter List"));
  refresh->setAutoRaise(true);
  bottomLayout->addWidget(link, 1);
  bottomLayout->addWidget(refresh);
  tabFilter->layout()->addWidget(bottom);
}

void TORVEWin::BindFilterMenus() {
  // The two popups are the menus' own; the player's filters follow the
  // marker. The video area's filter submenu carries one too, so it is marked
  // with the window, whether the tab's rows are made yet or not.
  PlayFilterPopup = findChild<QMenu*>(QStringLiteral("PlayFilterPopup"));
  // A popup that is not found leaves its pointer null; the methods that open or update the two
  // popups test for that first.
  UserFilterPopup = findChild<QMenu*>(QStringLiteral("UserFilterPopup"));
  for (const char* marker : {"PfPopLineFilterSubStart", "PvLineFilterSubStart"})
    if (auto* line = findChild<QAction*>(QLatin1String(marker))) line->setData(kFilterMenuMarkerTag);
}

// ---------------------------------------------------------------------------
// Buttons and popups of the tab

void TORVEWin::BtnPlayFilterInfoClickCommon(QWidget* sender) {
  if (!sender || !PlayFilterPopup) return;
  PlayFilterPopup->popup(sender->mapToGlobal(QPoint(sender->width() + 5, 0)));
}

void TORVEWin::PlayFilterPopupPopup() {
  if (!PlayFilterPopup) return;
  if (QAction* pinInfo = PlayFilterPopup->findChild<QAction*>(QStringLiteral("PfPopFilterPinInfo")))
    pinInfo->setEnabled(player_ && player_->IsOpened());
  // Without a player the pin information item has just been disabled, and the rest of the menu
  // stays as it was last built.
  if (!player_) return;
  BuildPlaybackFilterMenu(
      PlaybackView(), PlayFilterPopup, [this](QAction* item) { PlaybackFilterItemClick(item); },
      [this](QAction* item) { FilterPropertiesItemClick(item); });
}

void TORVEWin::Btn_FilterInfoClickCommon(QWidget* sender) {
  if (!sender || !UserFilterPopup) return;
  // The popup's commands are not told which button opened it, so the button is remembered for
  // GetInfoButtonClsid. This comes before popup(), because a menu signals that it is about to show
  // from within that call.
  userFilterPopupComponent_ = sender;
  UserFilterPopup->popup(sender->mapToGlobal(QPoint(sender->width() + 3, 0)));
}

void TORVEWin::Btn_ReopenClickCommon(QWidget* sender) {
  if (player_ && playerCalls_.Reopen) playerCalls_.Reopen(player_.get());
  // Done after the re-opening, so the button ends up disabled whatever state that left it in.
  if (sender) sender->setEnabled(false);
}

void TORVEWin::ChkLoadDirectVobSubClick() {
  if (!player_) return;
  player_->LoadSubtitleFilter = ChkLoadDirectVobSub->isChecked() ? 1 : 0;
  // With no file open the switch is only stored and takes effect at the next opening.
  if (player_->IsOpened() && playerCalls_.Reopen) playerCalls_.Reopen(player_.get());
}

void TORVEWin::MoreFiltersLinkClick() {
  if (playerCalls_.OpenUrl) playerCalls_.OpenUrl(HelpAddress(QStringLiteral("filters")));
  // Draw the eye to the refresh picture: the user comes back to it after
  // installing filters.
  if (auto* refresh = findChild<QToolButton*>(QStringLiteral("ImgRefreshFilterList"))) {
    // The larger, raised look stays until ImgRefreshFilterListClick takes it back.
    refresh->setFixedSize(31, 32);
    refresh->setAutoRaise(false);
  }
}

void TORVEWin::ImgRefreshFilterListClick() {
  SDXFilterManualLinkClass* choices = FilterChoices();
  if (!choices) return;
  // Comes before the fill, because FillFilterCombos leaves early unless the choice object reports
  // IsChangedElsewhere().
  choices->Invalidate();
  FillFilterCombos();
  auto* link = findChild<QLabel*>(QStringLiteral("MoreFiltersLink"));
  if (link && !choices->IsLavFilterMissing()) {
    QFont f = font();
    f.setUnderline(true);
    link->setFont(f);
  }
  if (auto* refresh = findChild<QToolButton*>(QStringLiteral("ImgRefreshFilterList"))) {
    // setFixedSize set both the minimum and the maximum, so both have to be released before the
    // button returns to its natural size.
    refresh->setMinimumSize(0, 0);
    refresh->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    refresh->setAutoRaise(true);
  }
}

// ---------------------------------------------------------------------------
// The tab's operations

void TORVEWin::SetupFilterTab() {
  // Set even when the rows do not exist yet; CatchUpFilterTab sees it and calls this method again,
  // which then reaches the buttons.
  filterHintsSet_ = true;
  if (!filterTabBuilt_) return;  // set when the rows are made
  const QString hint = GetLangText(QStringLiteral("Base"), QStringLiteral("Filter")) + QLatin1Char(' ') +
                       GetLangText(QStringLiteral("Base"), QStringLiteral("Information"));
  for (const FilterRow& row : kRows)
    if (auto* b = findChild<QToolButton*>(QLatin1String(row.info))) b->setToolTip(hint);
}

void TORVEWin::FillFilterCombos() {
  // The lists come from the media back end's registry; StartMedia fills them once it is up.
  if (!mediaUp_) return;
  // The combos are looked up by name below, so the rows have to exist first; this may be what
  // builds the tab.
  EnsureFilterTab();
  // The lists store their candidates as they fill: one write for them all.
  SettingsBatch batch;
  SDXFilterManualLinkClass* choices = FilterChoices();
  if (!choices || !choices->IsChangedElsewhere()) return;
  choices->BeginUpdate();
  // Key order: the splitters, the video decoders, the audio decoders.
  const auto& keys = FormatKeys();
  // The counter is at once the place in FormatKeys() and the list number of the choice object. A
  // key without a combo in the window is passed over.
  for (int list = 0; list < kFormatKeyCount; ++list) {
    auto* combo = findChild<QComboBox*>(QStringLiteral("CB_") + QLatin1String(keys[size_t(list)].name));
    if (!combo) continue;
    // Filling stores nothing: the change operations run only on the user's pick.
    switch (keys[size_t(list)].group) {
      case FilterGroup::Splitter: choices->FillSplitterCombo(combo, list); break;
      case FilterGroup::Video: choices->FillVideoCombo(combo, list); break;
      case FilterGroup::Audio: choices->FillAudioCombo(combo, list); break;
    }
  }
  choices->EndUpdate();
  // The buttons depend on each list's current entry and entry count, so the pages are refreshed
  // only after the filling has ended.
  RefreshSplitterPage();
  RefreshVideoPage();
  RefreshAudioPage();
}

namespace {

// The combos of a page's format keys, in key order.
std::vector<QComboBox*> PageCombos(QObject* form, Page page) {
  std::vector<QComboBox*> combos;
  // Rows without a key are skipped, which leaves out both renderers and the subtitle check box;
  // the page refreshes judge those separately.
  for (const FilterRow& row : kRows)
    if (row.page == page && row.key[0])
      if (auto* c = form->findChild<QComboBox*>(QLatin1String(row.combo))) combos.push_back(c);
  return combos;
}

QString InfoNameOfCombo(const QString& comboName) {
  for (const FilterRow& row : kRows)
    if (comboName == QLatin1String(row.combo)) return QLatin1String(row.info);
  // The page refreshes pass names that come from the table, so they always get a match. A null
  // name would make findChild accept any tool button.
  return {};
}

// The default device entry of the audio renderer combo.
int DefaultAudioDeviceItem(const QComboBox* combo) {
  // Tries the exact name, then the first entry that contains "DirectSound", then entry 0. For a
  // list of "Speakers" and "DirectSound: Speakers" the second step gives 1. An empty list also
  // gives 0.
  int found = combo->findText(QStringLiteral("Default DirectSound Device"), Qt::MatchExactly);
  if (found >= 0) return found;
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemText(i).contains(QLatin1String("DirectSound"), Qt::CaseSensitive)) return i;
  return 0;
}

}  // namespace

// Finds the row of each page that the open file uses and moves the page's re-open button there.
// Without a player, or when a kind has no list, the page has no such row and its button is hidden.
void TORVEWin::MarkFiltersInUse() {
  if (!filterTabBuilt_) {
    filtersMarked_ = true;  // marked once the rows are made
    return;
  }
  SDXMediaPlayClass* p = player_.get();
  QComboBox* inUse[3] = {nullptr, nullptr, nullptr};
  if (p) {
    const auto& keys = FormatKeys();
    auto comboOf = [this, &keys](int list) -> QComboBox* {
      if (list < 0 || list >= kFormatKeyCount) return nullptr;
      return findChild<QComboBox*>(QStringLiteral("CB_") + QLatin1String(keys[size_t(list)].name));
    };
    inUse[kSplitterPage] = comboOf(ListForMediaKind(p->ContainerKind, p->ContainerSubKind));
    inUse[kVideoPage] = comboOf(ListForVideoType(p->VideoSubtypeKind));
    inUse[kAudioPage] = comboOf(ListForAudioType(p->AudioSubtypeKind));
  }
  for (int page = 0; page < 3; ++page) {
    auto* reopen = findChild<QToolButton*>(QLatin1String(kReopenNames[page]));
    if (inUse[page]) {
      const QRect c = inUse[page]->geometry();
      // Right of the row's information button.
      reopen->move(c.left() + c.width() + 19 + 7, c.top() + 2);
      reopen->show();
      reopen->raise();
    } else {
      reopen->hide();
    }
    // Only placed here, not offered: the Refresh methods enable the button when the player's
    // filter differs from the choice, so they have to run after this one.
    reopen->setEnabled(false);
    findChild<QToolButton*>(QLatin1String(kFilterMenuNames[page]))->setEnabled(p && p->StateCode != 0);
  }
}

void TORVEWin::RefreshSplitterPage() {
  if (!filterTabBuilt_) {
    pagesRefreshed_[kSplitterPage] = true;  // refreshed once the rows are made
    return;
  }
  const auto combos = PageCombos(this, kSplitterPage);
  bool recommend = false;
  for (QComboBox* c : combos) {
    // The last entry of a list has no filter information to offer, so in a list of five the button
    // is off at index 4. An empty list has index -1 and count - 1 is also -1, so it is off there
    // too.
    if (auto* info = findChild<QToolButton*>(InfoNameOfCombo(c->objectName())))
      info->setEnabled(c->currentIndex() != c->count() - 1);
    // Entry 0 counts as the recommended one, so a single list on another entry, or on none, is
    // enough to enable the Recommend button.
    if (c->currentIndex() != 0) recommend = true;
  }
  findChild<QToolButton*>(QLatin1String(kRecommendNames[kSplitterPage]))->setEnabled(recommend);
  if (player_) findChild<QToolButton*>(QLatin1String(kReopenNames[kSplitterPage]))->setEnabled(!player_->IsSplitterAsChosen());
}

void TORVEWin::RefreshVideoPage() {
  if (!filterTabBuilt_) {
    pagesRefreshed_[kVideoPage] = true;  // refreshed once the rows are made
    return;
  }
  bool recommend = false;
  for (QComboBox* c : PageCombos(this, kVideoPage)) {
    if (auto* info = findChild<QToolButton*>(InfoNameOfCombo(c->objectName())))
      info->setEnabled(c->currentIndex() != c->count() - 1);
    if (c->currentIndex() != 0) recommend = true;
  }
  // The renderer combo works the other way round from the lists above: it is entry 0 that has no
  // information.
  findChild<QToolButton*>(QStringLiteral("Btn_VideoInfoRdr"))->setEnabled(CB_VideoRenderer->currentIndex() != 0);
  if (!ChkLoadDirectVobSub->isChecked()) recommend = true;
  bool ok = false;
  const int code = CB_VideoRenderer->currentData().toInt(&ok);
  // An entry without a number counts as 0, which is not the recommended code, so Recommend is
  // offered for it.
  if ((ok ? code : 0) != kRecommendedRenderer) recommend = true;
  findChild<QToolButton*>(QLatin1String(kRecommendNames[kVideoPage]))->setEnabled(recommend);
  if (player_) findChild<QToolButton*>(QLatin1String(kReopenNames[kVideoPage]))->setEnabled(!player_->IsVideoDecoderAsChosen());
}

void TORVEWin::RefreshAudioPage() {
  if (!filterTabBuilt_) {
    pagesRefreshed_[kAudioPage] = true;  // refreshed once the rows are made
    return;
  }
  bool recommend = false;
  for (QComboBox* c : PageCombos(this, kAudioPage)) {
    if (auto* info = findChild<QToolButton*>(InfoNameOfCombo(c->objectName())))
      info->setEnabled(c->currentIndex() != c->count() - 1);
    if (c->currentIndex() != 0) recommend = true;
  }
  findChild<QToolButton*>(QStringLiteral("Btn_AudioInfoRdr"))->setEnabled(CB_AudioRenderer->currentIndex() != 0);
  // The recommended device need not be entry 0, so the same search that RecommendFilters uses
  // decides.
  if (CB_AudioRenderer->currentIndex() != DefaultAudioDeviceItem(CB_AudioRenderer)) recommend = true;
  findChild<QToolButton*>(QLatin1String(kRecommendNames[kAudioPage]))->setEnabled(recommend);
  if (player_) findChild<QToolButton*>(QLatin1String(kReopenNames[kAudioPage]))->setEnabled(!player_->IsAudioDecoderAsChosen());
}

namespace {
// Stores a combo's pick in its list when it is one of the page's combos.
void SaveComboChoice(SDXFilterManualLinkClass* choices, QComboBox* combo, FilterGroup group) {
  if (!choices || !combo) return;
  const int list = ListOfKey(combo->objectName().mid(3));
  // Names that are no format key, and combos of another page's group, are ignored without storing
  // anything.
  if (list < 0 || FormatKeys()[size_t(list)].group != group) return;
  choices->SaveChoice(combo, list);
}
}  // namespace

void TORVEWin::SplitterComboChange(QComboBox* combo) {
  if (!player_) return;
  // The pick is stored first and the file is not re-opened. The refresh then compares the player's
  // splitter with the new choice and enables the re-open button if they differ. The video and
  // audio decoder lists work the same way.
  SaveComboChoice(FilterChoices(), combo, FilterGroup::Splitter);
  RefreshSplitterPage();
}

void TORVEWin::VideoComboChange(QComboBox* combo) {
  if (!player_) return;
  SaveComboChoice(FilterChoices(), combo, FilterGroup::Video);
  RefreshVideoPage();
}

void TORVEWin::AudioComboChange(QComboBox* combo) {
  if (!player_) return;
  SaveComboChoice(FilterChoices(), combo, FilterGroup::Audio);
  RefreshAudioPage();
}

void TORVEWin::VideoRendererComboChange() {
  if (!player_) return;
  bool ok = false;
  const int code = CB_VideoRenderer->currentData().toInt(&ok);
  // Stored before the re-opening, which is done at once here, unlike for the decoder lists. An
  // entry without a number asks for renderer 0.
  player_->RendererWanted = ok ? code : 0;
  if (playerCalls_.Reopen) playerCalls_.Reopen(player_.get());
  RefreshVideoPage();
}

void TORVEWin::AudioRendererComboChange() {
  if (!player_) return;
  // With no entry selected the index is -1, and the player keeps the device it had.
  if (CB_AudioRenderer->currentIndex() >= 0) player_->AudioDeviceIndex = CB_AudioRenderer->currentIndex();
  if (playerCalls_.Reopen) playerCalls_.Reopen(player_.get());
  // Without a graph the renderer is bound only to learn its class id.
  if (!player_->AudioRenderer) player_->AddAudioRenderer(false);
  RefreshAudioPage();
}

// Turns an information button into the class id of the filter its row stands for. The subtitle and
// renderer rows have no key and are answered by name; the others go through the table to their
// list and its group. An unknown button, or no player, gives an empty string.
QString TORVEWin::GetInfoButtonClsid(QObject* button) {
  SDXFilterManualLinkClass* choices = FilterChoices();
  if (!button || !player_ || !choices) return {};
  const QString name = button->objectName();
  if (name == QLatin1String("Btn_VideoInfoDVS")) return choices->GetSubtitleFilter();
  if (name == QLatin1String("Btn_VideoInfoRdr")) {
    bool ok = false;
    const int code = CB_VideoRenderer->currentData().toInt(&ok);
    return ok && playerCalls_.GetRendererClsid ? playerCalls_.GetRendererClsid(player_.get(), code) : QString();
  }
  if (name == QLatin1String("Btn_AudioInfoRdr")) return player_->AudioRendererClsid;
  for (const FilterRow& row : kRows) {
    if (name != QLatin1String(row.info) || !row.key[0]) continue;
    const int list = ListOfKey(QLatin1String(row.key));
    if (list < 0) return {};
    switch (FormatKeys()[size_t(list)].group) {
      case FilterGroup::Splitter: return choices->GetSplitterChoice(list, 0);
      case FilterGroup::Video: return choices->GetVideoChoice(list, 0);
      case FilterGroup::Audio: return choices->GetAudioChoice(list, 0);
    }
  }
  return {};
}

void TORVEWin::UpdateUserFilterPopup() {
  if (!UserFilterPopup) return;
  // The class id is worked out anew each time, so a choice changed since the popup was last open
  // is taken into account. The result of the properties call, made here without a parent window,
  // decides whether the item is enabled.
  const QString clsid = GetInfoButtonClsid(userFilterPopupComponent_);
  if (QAction* props = UserFilterPopup->findChild<QAction*>(QStringLiteral("UfPopFilterProperties")))
    props->setEnabled(player_ && player_->ShowFilterProperties(clsid, false, nullptr));
}

void TORVEWin::ShowUserFilterProperties() {
  if (!player_) return;
  player_->ShowFilterProperties(GetInfoButtonClsid(userFilterPopupComponent_), true, ScrBoxVideo);
}

void TORVEWin::ShowUserFilterInfo() {
  if (!player_) return;
  const QString clsid = GetInfoButtonClsid(userFilterPopupComponent_);
  TDXFilterInfoWin info(this);
  info.setWindowTitle(GetLangText(QStringLiteral("Base"), QStringLiteral("Filter")) + QLatin1Char(' ') +
                      GetLangText(QStringLiteral("Base"), QStringLiteral("Information")));
  if (info.BtnClose) info.BtnClose->setText(GetLangText(QStringLiteral("Base"), QStringLiteral("Close")));
  const QPoint at = ScrBoxVideo->viewport()->mapToGlobal(QPoint(10, 10));
  // The window is placed 10 pixels inside the video area, in screen coordinates, and opened
  // modally only when ShowFilter succeeds.
  if (info.ShowFilter(at.x(), at.y(), clsid)) info.exec();
}

// The graph, splitter and state are copied as they are now, so callers ask for a new view each
// time. The two functions hold a plain pointer to the player and must not be called after it is
// gone. Without a player they stay empty.
PlaybackGraphView TORVEWin::PlaybackView() {
  PlaybackGraphView view;
  SDXMediaPlayClass* p = player_.get();
  if (!p) return view;
  view.graph = p->Graph;
  view.splitter = p->Splitter;
  view.stateCode = p->StateCode;
  view.pauseQuietly = [p] { p->Pause(true); };
  view.play = [p] { p->Play(); };
  return view;
}

void TORVEWin::PlaybackFilterItemClick(QAction* item) {
  if (player_ && item) PlaybackFilterMenuClick(item->data().toInt(), PlaybackView());
}

void TORVEWin::FilterPropertiesItemClick(QAction* item) {
  // The filter is found by the item's text, so the shortcut marker and outer spaces are removed
  // first: "&Video Renderer " becomes "Video Renderer". The text is a copy, and the menu item
  // keeps its own.
  if (player_ && item) ShowFilterPropertyWindow(PlaybackView(), ScrBoxVideo, item->text().remove(QLatin1Char('&')).trimmed());
}

// Puts the page of the pressed button back to the recommended filters. The format lists are reset
// first, so that a re-opening caused by the renderer change below already finds the new choices.
void TORVEWin::RecommendFilters(QObject* button) {
  if (!player_ || !button) return;
  SDXFilterManualLinkClass* choices = FilterChoices();
  const QString name = button->objectName();
  int page = -1;
  for (int i = 0; i < 3; ++i)
    if (name == QLatin1String(kRecommendNames[i])) page = i;
  if (page < 0) return;
  // Without a choice object the lists stay as they are, but the subtitle and renderer defaults are
  // still applied.
  if (choices) {
    for (QComboBox* c : PageCombos(this, Page(page))) {
      const int list = ListOfKey(c->objectName().mid(3));
      if (list < 0) continue;
      choices->ResetCombo(c, list);
    }
  }
  if (page == kVideoPage) {
    player_->LoadSubtitleFilter = 1;
    {
      // The player's value is set directly above, so the check box only has to follow; blocking
      // its signals keeps this from being taken for a click.
      const QSignalBlocker block(ChkLoadDirectVobSub);
      ChkLoadDirectVobSub->setChecked(true);
    }
    int wanted = CB_VideoRenderer->findData(kRecommendedRenderer);
    // When the recommended renderer is not in the list, its first entry is used.
    if (wanted < 0) wanted = 0;
    if (wanted != CB_VideoRenderer->currentIndex()) {
      {
        const QSignalBlocker block(CB_VideoRenderer);
        CB_VideoRenderer->setCurrentIndex(wanted);
      }
      // Called by hand, because the signal was blocked; this way the file is re-opened once, and
      // only if the renderer really changed.
      VideoRendererComboChange();
    }
    // Needed even after the call above, which is skipped when the renderer was already right
    // although the lists were reset.
    RefreshVideoPage();
  } else if (page == kAudioPage) {
    const int wanted = DefaultAudioDeviceItem(CB_AudioRenderer);
    if (wanted != CB_AudioRenderer->currentIndex()) {
      {
        const QSignalBlocker block(CB_AudioRenderer);
        CB_AudioRenderer->setCurrentIndex(wanted);
      }
      AudioRendererComboChange();
    }
    RefreshAudioPage();
  } else {
    RefreshSplitterPage();
  }
}

}  // namespace orv
