#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/MovieTimeBar.h"
#include "foundation/Language.h"
#include "mediainfo/MediaInfo.h"
#include "project/ClipDrag.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ClipPropertiesWin.h"
#include "project/ClipTile.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::Q;

// Where the renders go, for a person to look at.
QString RenderPath(const QString& name) {
  const QString dir = Q(test::FixtureDir()) + "/project-renders";
  QDir().mkpath(dir);
  return dir + "/" + name;
}

// Every pixel a different colour.
QImage Pattern(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor((x * 7) % 256, (y * 11) % 256, 128));
  return img;
}

bool HasColourIn(const QImage& img, const QRect& r, const QColor& c) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (img.pixelColor(x, y) == c) return true;
  return false;
}

// The clip strip as the main window builds it: a scroll box over a strip
// panel holding the time ruler and the tile bar, above it the video area.
struct Strip {
  explicit Strip(int width = 800) {
    form.resize(width, 260);
    video = new QWidget(&form);
    video->setGeometry(0, 0, width, 150);
    box = new QScrollArea(&form);
    box->setGeometry(0, 150, width, 110);
    box->setFrameShape(QFrame::NoFrame);
    box->setWidgetResizable(false);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel = new QWidget;
    panel->resize(width, 94);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ruler = new TMovieTimeBar(panel);
    ruler->setFixedHeight(30);
    ruler->SetColorTick(QColor(0x66, 0x77, 0x77));
    ruler->SetColorTimeText(Qt::white);
    tileBar = new QWidget(panel);
    layout->addWidget(ruler);
    layout->addWidget(tileBar, 1);
    QPalette pal = form.palette();
    pal.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    pal.setColor(QPalette::WindowText, Qt::white);
    form.setPalette(pal);
    form.setAutoFillBackground(true);
    panel->setPalette(pal);
    panel->setAutoFillBackground(true);
    box->setWidget(panel);
    form.show();
    list.OwnerForm = &form;
    list.SetViewControls(box, panel, ruler, tileBar, video, &timer);
    SetClipDragOverHandler(tileBar, [](QObject* source, QPoint) { return IsMovieClip2DragSource(source); });
    SetClipDragOverHandler(video, [](QObject* source, QPoint) { return IsMovieClip2DragSource(source); });
  }
  ~Strip() { list.Clear(); }

  SClipItem* AddClip(const QString& name, int32_t start, int32_t end) {
    SClipItem* c = test::NewClip(name, end + 1000, start, end);
    c->Thumbnail.MakeFromGraphic(&thumb, nullptr, 0);
    EXPECT_TRUE(list.Add(c));
    return c;
  }
  QImage Shot() { return form.grab().toImage(); }

  QApplication* app = test::EnsureUiApp();  // before the first widget
  QWidget form;
  QWidget* video;
  QScrollArea* box;
  QWidget* panel;
  TMovieTimeBar* ruler;
  QWidget* tileBar;
  QTimer timer;
  SClipList list;
  QImage thumb = Pattern(60, 45);
};

void Mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, mods);
  QApplication::sendEvent(w, &e);
}

void Click(TMovieClip2* tile, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton) {
  Mouse(tile, QEvent::MouseButtonPress, {20, 20}, b, b, mods);
  Mouse(tile, QEvent::MouseButtonRelease, {20, 20}, b, Qt::NoButton, mods);
}

// A drag from a point of the tile to a point of any widget of the same window.
void Drag(TMovieClip2* tile, QPoint from, QWidget* onto, QPoint at) {
  Mouse(tile, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Mouse(tile, QEvent::MouseMove, from + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
  const QPoint end = tile->mapFromGlobal(onto->mapToGlobal(at));
  Mouse(tile, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  Mouse(tile, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
}

std::vector<QString> Names(const SClipList& list) {
  std::vector<QString> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetItem(i)->FileName());
  return out;
}

TEST(ClipTile, UnstretchedPicturesShowTheirMiddleOrStandOnBlack) {
  test::EnsureUiApp();
  struct Case {
    int w, h;
    QPoint firstDest;  // where source (sx, sy) lands
    QPoint source;
    bool blackCorner;
  };
  for (const Case& c : {Case{100, 80, {8, 12}, {20, 17}, false}, Case{70, 50, {8, 12}, {5, 2}, false},
                        Case{40, 30, {18, 19}, {0, 0}, true}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    TMovieClip2 tile;
    tile.resize(200, 70);
    tile.SetColor(QColor(48, 48, 48));
    tile.SetColorText1(QColor(238, 238, 238));
    tile.SetColorText2(QColor(187, 187, 170));
    tile.SetText1("name.mkv");
    tile.SetText2("0:00:01 - 0:00:05 (00:04)");
    const QImage src = Pattern(c.w, c.h);
    tile.SetPicture(src);
    tile.SetPicStretch(false);
    const QImage img = tile.grab().toImage().convertToFormat(QImage::Format_RGB888);
    img.save(RenderPath(QStringLiteral("tile_%1x%2.png").arg(c.w).arg(c.h)));
    EXPECT_EQ(img.pixelColor(c.firstDest), src.pixelColor(c.source));
    const QPoint last(std::min(c.firstDest.x() + c.w, 68) - 1, std::min(c.firstDest.y() + c.h, 57) - 1);
    EXPECT_EQ(img.pixelColor(last), src.pixelColor(c.source + (last - c.firstDest)));
    EXPECT_EQ(img.pixelColor(8, 12) == QColor(Qt::black), c.blackCorner);
    EXPECT_EQ(img.pixelColor(70, 30), QColor(48, 48, 48));  // the panel beside the picture
  }
}

TEST(ClipTile, FocusFrameTextCopiesAndInsertMark) {
  test::EnsureUiApp();
  TMovieClip2 tile;
  tile.resize(1279, 70);
  tile.SetColor(QColor(48, 48, 48));
  tile.SetColorText1(QColor(255, 255, 255));
  tile.SetColorFocusRect(QColor(170, 170, 170));
  tile.SetText1("WWWW");
  tile.SetFocused(true);
  QImage img = tile.grab().toImage();
  EXPECT_FALSE(HasColourIn(img, QRect(2, 2, 30, 1), QColor(170, 170, 170)));  // no frame without the strip's focus
  EXPECT_TRUE(HasColourIn(img, QRect(878, 16, 40, 16), Qt::white));
  tile.SetParentFocused(true);
  img = tile.grab().toImage();
  EXPECT_TRUE(HasColourIn(img, QRect(2, 2, 30, 1), QColor(170, 170, 170)));
  EXPECT_TRUE(HasColourIn(img, QRect(1276, 10, 1, 30), QColor(170, 170, 170)));
  tile.resize(1278, 70);
  img = tile.grab().toImage();
  EXPECT_FALSE(HasColourIn(img, QRect(878, 16, 40, 16), Qt::white));

  Strip s;
  SClipItem* c = s.AddClip("/media/a.mkv", 0, 20000);
  s.list.SetFocusedClip(c);
  s.list.SetInsertMode(true);
  img = c->Tile()->grab().toImage();
  const int w = c->Tile()->width();
  EXPECT_EQ(img.pixelColor(w - 5, 8), QColor(160, 160, 255));
}

TEST(ClipStrip, TilesTextsColoursAndTwoZoomLevels) {
  test::OpenShippedEnglish();
  Strip s;
  test::TempDir dir;
  const QString existing = Q(dir.write("holiday.mkv", "x"));
  SClipItem* a = s.AddClip(existing, 5000, 25000);
  SClipItem* b = s.AddClip("/media/gone/beach walk.mp4", 61000, 96500);
  SClipItem* c = s.AddClip(existing, 120000, 130000);
  ASSERT_TRUE(a->Tile() && b->Tile() && c->Tile());
  EXPECT_EQ(a->Tile()->Text1(), "holiday.mkv");
  EXPECT_EQ(b->Tile()->Text2(), "0:01:01 - 0:01:36 (00:35)");
  EXPECT_EQ(b->Tile()->toolTip(), "beach walk.mp4\n/media/gone\n0:01:01 - 0:01:36 (00:35)");
  EXPECT_FALSE(b->Tile()->PicStretch());  // the missing file shows the warning picture
  EXPECT_TRUE(a->Tile()->PicStretch());

  // Fit: three clips take at most five sixths of the view, at the smallest
  // tick time of the table that achieves it.
  const int client = s.box->viewport()->width();
  const int target = client / 6 * 5;
  int32_t fit = 43200;
  for (int i = SClipList::kZoomSteps - 1; i >= 0; --i)
    if (s.ruler->GetPosXFromTimeMS(SClipList::kZoomTable[i], int64_t(65500)) <= target) fit = SClipList::kZoomTable[i];
  EXPECT_EQ(s.ruler->TickTimeSec(), fit);
  EXPECT_TRUE(s.list.AutoFit());
  // Tiles lie left to right in list order, each about as wide as its
  // duration (a new tile takes its own duration's width, a relayout the
  // difference of cumulative edges).
  EXPECT_EQ(a->Tile()->x(), 0);
  EXPECT_EQ(b->Tile()->x(), a->Tile()->width());
  EXPECT_EQ(c->Tile()->x(), b->Tile()->x() + b->Tile()->width());
  EXPECT_NEAR(b->Tile()->width(), s.ruler->GetPosXFromTimeMS(int32_t(35500)), 1);
  EXPECT_EQ(a->Tile()->height(), s.tileBar->height());

  // Selection and focus colours while the strip has the focus.
  s.list.SetItemsParentFocused(true);
  Click(b->Tile());
  s.list.SetActiveClip(c);
  EXPECT_EQ(b->Tile()->Color(), QColor(48, 80, 96));
  EXPECT_EQ(c->Tile()->Color(), QColor(48, 48, 112));
  EXPECT_EQ(a->Tile()->Color(), QColor(48, 48, 48));
  s.Shot().save(RenderPath("strip_fit.png"));

  ASSERT_TRUE(s.list.ZoomIn());
  ASSERT_TRUE(s.list.ZoomIn());
  EXPECT_FALSE(s.list.AutoFit());
  EXPECT_LT(s.ruler->TickTimeSec(), fit);
  const int w = s.ruler->GetPosXFromTimeMS(int64_t(65500));
  EXPECT_EQ(c->Tile()->x() + c->Tile()->width(), w);
  EXPECT_EQ(s.panel->width(), std::max(w, client) + 100);
  s.Shot().save(RenderPath("strip_zoomed.png"));

  // Zooming out to the end of the table, and back to fit.
  while (s.list.ZoomOut()) {
  }
  EXPECT_EQ(s.ruler->TickTimeSec(), 43200);
  EXPECT_FALSE(s.list.ZoomOut());
  s.list.ResetZoom();
  EXPECT_EQ(s.ruler->TickTimeSec(), fit);
}

TEST(ClipStrip, ZoomStaysBelow32768PixelsAndEmptyListsFit) {
  Strip s;
  s.list.FitZoom();
  EXPECT_EQ(s.ruler->TickTimeSec(), 1);  // an empty list fits at 1 second per tick
  s.AddClip("/m/long.mkv", 0, 2000000);  // 2000 s
  // At 1 s per tick the strip would be 200,000 pixels wide: refused.
  while (s.list.ZoomIn()) {
  }
  EXPECT_FALSE(s.list.AutoFit());
  EXPECT_LE(s.ruler->GetPosXFromTimeMS(int64_t(2000000)), 0x7FFF);
  const int32_t tick = s.ruler->TickTimeSec();
  EXPECT_GT(s.ruler->GetPosXFromTimeMS(tick == 1 ? 1 : SClipList::kZoomTable[0], int64_t(2000000)), 0x7FFF);
  // Deleting the only clip switches fitting on again.
  s.list.Delete(0);
  EXPECT_TRUE(s.list.AutoFit());
  Strip narrow(100);
  narrow.list.FitZoom();
  EXPECT_EQ(narrow.ruler->TickTimeSec(), 43200);
}

TEST(ClipStrip, MouseRulesSelectFocusAndActivate) {
  Strip s;
  SClipItem* c[4];
  for (int i = 0; i < 4; ++i) c[i] = s.AddClip(QStringLiteral("/m/%1.mkv").arg(i), 0, 10000);
  Click(c[1]->Tile());
  EXPECT_EQ(s.list.GetSelectedCount(), 1);
  EXPECT_EQ(s.list.FocusedClip(), c[1]);
  Click(c[3]->Tile(), Qt::ShiftModifier);
  EXPECT_EQ(s.list.GetSelectedCount(), 3);
  Click(c[2]->Tile(), Qt::ControlModifier | Qt::ShiftModifier);  // Ctrl wins: toggles
  EXPECT_FALSE(c[2]->Selected());
  EXPECT_EQ(s.list.GetSelectedCount(), 2);
  // A right click with Ctrl on an unselected clip keeps the selection.
  Click(c[0]->Tile(), Qt::ControlModifier, Qt::RightButton);
  EXPECT_FALSE(c[0]->Selected());
  EXPECT_EQ(s.list.GetSelectedCount(), 2);
  Click(c[0]->Tile(), Qt::NoModifier, Qt::RightButton);
  EXPECT_TRUE(c[0]->Selected());
  EXPECT_EQ(s.list.GetSelectedCount(), 1);
  // A double click activates the clip even when it already was active.
  std::vector<SClipItem*> activations;
  s.list.OnActiveClipChange = [&](SClipList*, SClipItem* clip) { activations.push_back(clip); };
  s.list.SetActiveClip(c[2]);
  activations.clear();
  Mouse(c[2]->Tile(), QEvent::MouseButtonDblClick, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(activations, (std::vector<SClipItem*>{nullptr, c[2]}));
  s.list.OnActiveClipChange = nullptr;
}

TEST(ClipStrip, DragStartsAfterMoreThanFivePixels) {
  Strip s;
  SClipItem* a = s.AddClip("/m/a.mkv", 0, 20000);
  s.AddClip("/m/b.mkv", 0, 20000);
  TMovieClip2* tile = a->Tile();
  Mouse(tile, QEvent::MouseButtonPress, {30, 30}, Qt::LeftButton, Qt::LeftButton);
  Mouse(tile, QEvent::MouseMove, {35, 25}, Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(tile->Dragging());
  EXPECT_TRUE(a->DragPending);
  Mouse(tile, QEvent::MouseMove, {30, 36}, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(tile->Dragging());
  EXPECT_FALSE(a->DragPending);
  EXPECT_EQ(tile->Color(), QColor(16, 16, 16));
  Mouse(tile, QEvent::MouseButtonRelease, {30, 36}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(tile->Dragging());
  EXPECT_EQ(tile->Color(), QColor(48, 48, 48));
}

TEST(ClipStrip, DragPictureStacksTheSelectedClips) {
  Strip s;
  SClipItem* c[3];
  for (int i = 0; i < 3; ++i) c[i] = s.AddClip(QStringLiteral("/m/clip%1.mkv").arg(i), 0, 15000 + 5000 * i);
  s.list.SelectOnly(c[0]);
  s.list.SelectRange(c[2]);
  TMovieClip2* tile = c[2]->Tile();
  const int w = std::min(tile->width(), 250);
  const int h = tile->height();
  Mouse(tile, QEvent::MouseButtonPress, {100, 40}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(s.list.GetSelectedCount(), 3);
  Mouse(tile, QEvent::MouseMove, {110, 40}, Qt::NoButton, Qt::LeftButton);
  ASSERT_TRUE(tile->Dragging());
  TImageDragObjEx* drag = tile->DragObject();
  ASSERT_NE(drag, nullptr);
  EXPECT_TRUE(drag->ImageShown);
  const QImage img = drag->GetDragImages();
  img.save(RenderPath("drag_stack3.png"));
  EXPECT_EQ(img.size(), QSize(w + 20, h));  // two slices of 10 pixels
  EXPECT_EQ(drag->HotSpot(), QPoint(std::min(100, w / 2), std::min(40, h / 2)));
  EXPECT_EQ(c[2]->DragHotX, drag->HotSpot().x());
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(1, 1), QColor(Qt::black));
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(img.pixelColor(w + x, y), img.pixelColor(w - 10 + x, y));
      EXPECT_EQ(img.pixelColor(w + 10 + x, y), img.pixelColor(w - 10 + x, y));
    }
  EXPECT_EQ(drag->GetDragCursor(false, 0, 0), crNoDrop);
  EXPECT_EQ(drag->GetDragCursor(true, 0, 0), crNone);
  drag->ImageShown = false;
  EXPECT_EQ(drag->GetDragCursor(true, 0, 0), crDrag);
  drag->ImageShown = true;
  EXPECT_TRUE(IsMovieClip2DragSource(drag));
  EXPECT_TRUE(IsMovieClip2DragSource(tile));
  EXPECT_FALSE(IsMovieClip2DragSource(s.tileBar));
  EXPECT_FALSE(IsMovieClip2DragSource(nullptr));
  Mouse(tile, QEvent::MouseButtonRelease, {110, 40}, Qt::LeftButton, Qt::NoButton);

  // Stack widths for more clips: seven make six slices of 8, twelve ten of 5.
  for (const auto& [count, extra] : {std::pair{1, 0}, std::pair{4, 30}, std::pair{7, 48}, std::pair{12, 50}}) {
    TImageDragObjEx obj(tile);
    ASSERT_TRUE(obj.BuildDragImage(tile, w, h, w, h, 0, 0, count));
    EXPECT_EQ(obj.GetDragImages().width(), w + extra) << count;
  }
}

TEST(ClipStrip, DroppingTilesReordersOrActivates) {
  Strip s;
  SClipItem* c[4];
  for (int i = 0; i < 4; ++i) c[i] = s.AddClip(QStringLiteral("/m/%1.mkv").arg(i), 0, 10000);
  auto name = [](int i) { return QStringLiteral("/m/%1.mkv").arg(i); };

  // Onto the empty tile bar behind the last tile: to the end.
  const QWidget* last = c[3]->Tile();
  Drag(c[0]->Tile(), {20, 20}, s.tileBar, {last->x() + last->width() + 30, 20});
  EXPECT_EQ(Names(s.list), (std::vector<QString>{name(1), name(2), name(3), name(0)}));
  EXPECT_TRUE(s.list.Modified());

  // Onto another tile: the picture's left edge (pointer less hot spot) decides.
  Drag(c[0]->Tile(), {20, 20}, c[1]->Tile(), {10, 20});
  EXPECT_EQ(Names(s.list), (std::vector<QString>{name(0), name(1), name(2), name(3)}));

  // Picked up near its left edge and dropped with that edge on the left part
  // of the first tile: before the first tile, not after it; on the right
  // part of a tile: after it; in front of its own place: nothing moves.
  Drag(c[2]->Tile(), {4, 20}, c[0]->Tile(), {14, 20});
  EXPECT_EQ(Names(s.list), (std::vector<QString>{name(2), name(0), name(1), name(3)}));
  Drag(c[2]->Tile(), {4, 20}, c[0]->Tile(), {14, 20});
  EXPECT_EQ(Names(s.list), (std::vector<QString>{name(2), name(0), name(1), name(3)}));
  Drag(c[2]->Tile(), {4, 20}, c[1]->Tile(), {c[1]->Tile()->width() - 20, 20});
  EXPECT_EQ(Names(s.list), (std::vector<QString>{name(0), name(1), name(2), name(3)}));

  // Two selected clips dropped on the gap after the first of them: only the second moves.
  s.list.SelectOnly(c[0]);
  c[2]->SetSelected(true);
  s.list.MoveSelectedToPos(c[2], c[1]->Tile()->x() - 1);
  EXPECT_EQ(Names(s.list), (std::vector<QString>{name(0), name(2), name(1), name(3)}));

  // Onto the video area: the clip becomes active, nothing moves.
  std::vector<SClipItem*> activations;
  s.list.OnActiveClipChange = [&](SClipList*, SClipItem* clip) { activations.push_back(clip); };
  s.list.SetModified(false);
  Drag(c[3]->Tile(), {20, 20}, s.video, {100, 50});
  EXPECT_EQ(activations, std::vector<SClipItem*>{c[3]});
  EXPECT_EQ(Names(s.list), (std::vector<QString>{name(0), name(2), name(1), name(3)}));
  EXPECT_FALSE(s.list.Modified());
  s.list.OnActiveClipChange = nullptr;
}

TEST(ClipStrip, ActiveRangePopupTileAndDuplicate) {
  Strip s;
  SClipItem* a = s.AddClip("/m/a.mkv", 0, 30000);
  SClipItem* b = s.AddClip("/m/b.mkv", 0, 1000);
  s.list.SetActiveClip(b);
  s.list.SetModified(false);
  s.list.SetActiveClipRange(500, 20000);
  EXPECT_EQ(b->StartTime(), 500);
  EXPECT_EQ(b->Duration(), 19500);
  EXPECT_TRUE(s.list.Modified());
  EXPECT_EQ(s.list.TotalTime(), 49500);

  // A floating copy of the tile, limited to a third of the form (at least 200)
  // and at least 76 pixels wide.
  std::unique_ptr<TMovieClip2> pop(a->ShowPopupTile());
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(pop->width(), std::clamp(a->Tile()->width(), 76, 266));
  EXPECT_EQ(pop->Text1(), "a.mkv");
  EXPECT_EQ(pop->Tag, a->Tile()->mapTo(&s.form, QPoint(0, 0)).y());
  EXPECT_EQ(pop->y(), pop->Tag - pop->height() - 9);
  SClipItem* tiny = s.AddClip("/m/t.mkv", 0, 10);
  pop.reset(tiny->ShowPopupTile());
  EXPECT_EQ(pop->width(), 76);

  EXPECT_EQ(s.list.Duplicate(a), a);
  EXPECT_EQ(s.list.IndexOf(a), 1);
  ASSERT_NE(s.list.GetItem(0)->Tile(), nullptr);
  EXPECT_EQ(s.list.GetItem(0)->Tile()->x(), 0);
  EXPECT_EQ(a->Tile()->x(), s.list.GetItem(0)->Tile()->width());
}

TEST(ClipStrip, PlayerRangeRefitsOnlyWhenTheTileGrowsByMoreThan50Pixels) {
  for (const int growth : {50, 51}) {
    SCOPED_TRACE(growth);
    Strip s;
    s.AddClip("/m/a.mkv", 0, 30000);
    SClipItem* b = s.AddClip("/m/b.mkv", 0, 32000);
    ASSERT_EQ(s.ruler->TickTimeSec(), 10);  // 62 s fit four fifths of 800 pixels at 10 s per tick
    s.list.SetActiveClip(b);
    const int old = b->Tile()->width();
    // x(ms) at 10 s per tick is ms / 100 + 1.
    s.list.SetActiveClipRange(0, (old + growth - 1) * 100 + 50);
    if (growth == 50) {
      EXPECT_EQ(b->Tile()->width(), old + growth);  // a refit would lay the tiles out anew
    }
    EXPECT_EQ(s.ruler->TickTimeSec(), growth > 50 ? 15 : 10);
  }
}

TEST(ClipStrip, MoveByPositionAndAutoScrollWhileDragging) {
  Strip s;
  SClipItem* c[3];
  for (int i = 0; i < 3; ++i) c[i] = s.AddClip(QStringLiteral("/m/%1.mkv").arg(i), 0, 100000);
  s.list.SelectOnly(c[1]);
  s.list.SelectRange(c[2]);
  EXPECT_EQ(s.list.AnchorIndex(), 1);
  s.list.MoveItemToPos(c[0], 1000000);
  EXPECT_EQ(Names(s.list), (std::vector<QString>{"/m/1.mkv", "/m/2.mkv", "/m/0.mkv"}));
  EXPECT_EQ(s.list.AnchorIndex(), -1);
  s.list.SetModified(false);
  s.list.MoveItemToPos(c[0], c[0]->Tile()->x() - 1);  // onto its own place: nothing
  EXPECT_FALSE(s.list.Modified());

  // Zoomed in, the strip is wider than the view: a drag near either edge
  // asks the strip's timer for one scroll step in that direction.
  ASSERT_TRUE(s.list.ZoomIn());
  const int client = s.box->viewport()->width();
  ASSERT_GT(s.panel->width(), client);
  s.box->horizontalScrollBar()->setValue(0);
  TMovieClip2* tile = c[1]->Tile();
  EXPECT_TRUE(c[1]->TileDragOver(c[2]->Tile(), QPoint(client - 60 - tile->x(), 20)));
  EXPECT_TRUE(s.timer.isActive());
  EXPECT_EQ(s.timer.interval(), 98);
  s.timer.stop();
  s.box->horizontalScrollBar()->setValue(50);
  const int p = s.box->horizontalScrollBar()->value();
  ASSERT_GT(p, 0);
  EXPECT_TRUE(c[1]->TileDragOver(c[2]->Tile(), QPoint(p + 40 - tile->x(), 20)));
  EXPECT_EQ(s.timer.interval(), 97);
  s.timer.stop();
  EXPECT_FALSE(c[1]->TileDragOver(s.tileBar, QPoint(p + 300 - tile->x(), 20)));  // not a tile drag
  EXPECT_FALSE(s.timer.isActive());
}

// Short clips are laid out 10 pixels wide each, far past x(total time):
// every one of them can still be scrolled to, by the scroll bar's End key
// and by moving the clip focus with the arrows.
TEST(ClipStrip, EveryClipOfAHugeListCanBeScrolledTo) {
  Strip s;
  constexpr int kCount = 50000;
  std::vector<std::unique_ptr<SClipItem>> clips;
  clips.reserve(kCount);
  for (int i = 0; i < kCount; ++i) clips.emplace_back(test::NewClip(QStringLiteral("/m/%1.mkv").arg(i), 2000, 0, 100));
  SClipItem* first = clips.front().get();
  SClipItem* last = clips.back().get();
  s.list.AddAll(clips);
  ASSERT_EQ(s.list.GetCount(), kCount);
  ASSERT_GE(last->StripX(), 10 * (kCount - 1));
  QScrollBar* bar = s.box->horizontalScrollBar();
  const int client = s.box->viewport()->width();
  auto shown = [&](SClipItem* c) {
    return c->Tile() && c->Tile()->isVisible() && c->Tile()->x() >= bar->value() &&
           c->Tile()->x() + c->Tile()->width() <= bar->value() + client;
  };

  auto key = [&](int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
  };
  bar->setValue(0);
  key(Qt::Key_End);
  EXPECT_TRUE(shown(last)) << "scroll " << bar->value() << " of " << bar->maximum() << ", last clip at "
                           << last->StripX();

  // Home again, then the focus walks from the last-but-one clip to the last.
  key(Qt::Key_Home);
  EXPECT_TRUE(shown(first));
  s.list.SelectOnly(s.list.GetItem(kCount - 2));
  s.list.SetFocusedClip(s.list.GetItem(kCount - 2));
  s.list.MoveFocus(true, false);
  EXPECT_EQ(s.list.FocusedClip(), last);
  EXPECT_TRUE(shown(last));
  s.list.MoveFocus(false, false);
  EXPECT_TRUE(shown(s.list.GetItem(kCount - 2)));
}

// A tile that is being dragged stays with its clip while the strip scrolls
// it far out of view (an edge-scrolling drag): the drop moves that clip.
TEST(ClipStrip, ADraggedTileScrolledOutOfViewStillDropsItsClip) {
  Strip s;
  constexpr int kCount = 400;
  std::vector<std::unique_ptr<SClipItem>> clips;
  for (int i = 0; i < kCount; ++i) clips.emplace_back(test::NewClip(QStringLiteral("/m/%1.mkv").arg(i), 20000, 0, 10000));
  std::vector<QString> before;
  for (const auto& c : clips) before.push_back(c->FileName());
  SClipItem* dragged = clips.front().get();
  s.list.AddAll(clips);
  while (s.list.ZoomIn()) {
  }
  QScrollBar* bar = s.box->horizontalScrollBar();
  bar->setValue(0);
  TMovieClip2* tile = dragged->Tile();
  ASSERT_NE(tile, nullptr);
  Mouse(tile, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  Mouse(tile, QEvent::MouseMove, {30, 20}, Qt::NoButton, Qt::LeftButton);
  ASSERT_TRUE(tile->Dragging());

  // Scrolled to the end, step by step as the edge scrolling does, then at once.
  for (int i = 0; i < 5; ++i) bar->setValue(bar->value() + 30);
  bar->setValue(bar->maximum());
  const int client = s.box->viewport()->width();
  ASSERT_GT(bar->value() - std::max(client, 1000), dragged->StripX() + dragged->StripWidth())
      << "the dragged clip must lie out of the tiled range";
  EXPECT_EQ(dragged->Tile(), tile);
  for (int i = 1; i < kCount; ++i) EXPECT_NE(s.list.GetItem(i)->Tile(), tile) << "clip " << i << " took the dragged tile";

  // Dropped on the empty strip behind the last clip: the dragged clip goes last.
  SClipItem* lastClip = s.list.GetItem(kCount - 1);
  const QPoint at(lastClip->StripX() + lastClip->StripWidth() + 30, 20);
  const QPoint end = tile->mapFromGlobal(s.tileBar->mapToGlobal(at));
  Mouse(tile, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  Mouse(tile, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
  std::vector<QString> expected(before.begin() + 1, before.end());
  expected.push_back(before.front());
  EXPECT_EQ(Names(s.list), expected);
}

TEST(ClipStrip, RenameAndMediaInfoReference) {
  Strip s;
  test::TempDir dir;
  const auto sources = test::ThreeSources();
  KsMediaInfo open;
  s.list.OpenFileInfo = &open;
  s.AddClip(Q(dir.file("missing.mkv")), 0, 1000);
  s.AddClip(Q(sources[0]), 0, 1000);
  EXPECT_EQ(s.list.MediaInfo()->FileName, Q(sources[0]));  // the first clip whose file is there
  s.list.SetModified(false);
  const QString renamed = Q(dir.file("Renamed.mkv"));
  s.list.RenameFile(Q(sources[0]), renamed);
  EXPECT_EQ(s.list.GetItem(1)->FileName(), renamed);
  EXPECT_EQ(s.list.MediaInfo()->FileName, renamed);
  EXPECT_TRUE(s.list.Modified());
  s.list.SetModified(false);
  s.list.RenameFile(renamed, renamed);
  EXPECT_FALSE(s.list.Modified());
  s.list.OpenFileInfo = nullptr;
}

// The reference is found past clips of a folder that is missing (looked at
// once) and missing files of a folder that is there, in any order.
TEST(ClipStrip, MediaInfoReferencePassesOverMissingFolders) {
  Strip s;
  test::TempDir dir;
  const auto sources = test::ThreeSources();
  const std::string present = dir.file("present.mkv");
  ASSERT_TRUE(QFile::copy(Q(sources[0]), Q(present)));
  KsMediaInfo open;
  s.list.OpenFileInfo = &open;
  for (const std::string& file : {dir.file("gone/a.mkv"), dir.file("missing.mkv"), dir.file("gone/b.mkv"), present,
                                  dir.file("gone/c.mkv")}) {
    s.AddClip(Q(file), 0, 1000);
    EXPECT_EQ(s.list.MediaInfo()->FileName, file == present || s.list.GetCount() > 4 ? Q(present) : QString()) << file;
  }
  s.list.OpenFileInfo = nullptr;
}

TEST(ClipProperties, ShowsTimesPathAndThumbnailOrWarning) {
  test::OpenShippedEnglish();
  test::EnsureUiApp();
  test::TempDir dir;
  SClipItem clip;
  clip.SetFileName(Q(dir.write("movie file.mkv", "x")));
  clip.SetTotalTime(90000);
  clip.SetStartTime(10000);
  clip.SetEndTime(75250);
  const QImage pic = Pattern(60, 45);
  clip.Thumbnail.MakeFromGraphic(&pic, nullptr, 0);
  TClipPropertiesWin win(nullptr);
  EXPECT_EQ(win.windowTitle(), "Clip Properties");
  EXPECT_FALSE(win.ShowClip(nullptr));
  ASSERT_TRUE(win.ShowClip(&clip));
  EXPECT_EQ(win.Duration->text(), "0:01:05.25 (0:00:10.00 - 0:01:15.25)");
  EXPECT_EQ(win.FileFull->text(), clip.FileName());
  EXPECT_EQ(win.FileName->text(), "movie file.mkv");
  EXPECT_EQ(win.FileNameCap->text(), "File name :");
  EXPECT_EQ(win.ImageClip->size(), QSize(60, 45));
  EXPECT_TRUE(win.FileFull->isReadOnly());
  win.show();
  win.grab().save(RenderPath("clip_properties.png"));
  clip.SetFileName(Q(dir.file("deleted.mkv")));
  ASSERT_TRUE(win.ShowClip(&clip));
  EXPECT_EQ(win.ImageClip->size(), QSize(80, 60));
  EXPECT_EQ(win.FileName->text(), "deleted.mkv");
  EXPECT_EQ(win.Duration->text(), "0:01:05.25 (0:00:10.00 - 0:01:15.25)");
  win.grab().save(RenderPath("clip_properties_missing.png"));
}

}  // namespace
}  // namespace orv
