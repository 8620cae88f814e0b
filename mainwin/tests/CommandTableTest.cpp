// The command table on its own: each kind of control fires its rows with
// itself as sender, one control fired by several rows runs each once, a
// later Bind adds rows without connecting twice, Spy can stand in for the
// operations, and names the form lacks are reported.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QMenu>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "controls/ImageButtons.h"
#include "controls/KsTrackBar.h"
#include "mainwin/CommandTable.h"
#include "mainwin/tests/CommandTestAid.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

template <typename T>
T* Make(QWidget* parent, const char* name) {
  auto* t = new T(parent);
  t->setObjectName(QLatin1String(name));
  return t;
}

struct Form {
  QWidget root;
  QStringList calls;  // "handler<-sender"
  CommandTable table;
  Form() {
    root.setObjectName(QStringLiteral("Form"));
    auto* menu = Make<QMenu>(&root, "MmFile");
    menu->addAction(QStringLiteral("Play"))->setObjectName(QStringLiteral("MmPlay"));
    Make<QMenu>(&root, "PopupPlay")->addAction(QStringLiteral("Play"))->setObjectName(QStringLiteral("PpPlay"));
    Make<QToolButton>(&root, "BtnTool");
    Make<TJImageBtn>(&root, "BtnPlay");
    Make<TJImageBtn>(&root, "BtnPrior");
    Make<QCheckBox>(&root, "ChkBox");
    Make<TKsTrackBar>(&root, "TrackBar")->SetMax(10);
    Make<QComboBox>(&root, "Combo");
    auto* tabs = Make<QTabWidget>(&root, "Tabs");
    tabs->addTab(new QWidget, QStringLiteral("a"));
    tabs->addTab(new QWidget, QStringLiteral("b"));
    auto* group = Make<QGroupBox>(&root, "Group");
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(new QRadioButton(QStringLiteral("1"), group));
    layout->addWidget(new QRadioButton(QStringLiteral("2"), group));
    auto* timer = new QTimer(&root);
    timer->setObjectName(QStringLiteral("Tick"));
    auto* scroll = Make<QScrollArea>(&root, "Scroll");
    scroll->resize(50, 50);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("Inner"));
    inner->resize(40, 40);
    scroll->setWidget(inner);
    Make<QWidget>(&root, "Panel")->resize(20, 20);
  }
  void Row(const char* handler, QStringList controls, CmdEvent event) {
    table.Add(QLatin1String(handler), controls, event, [this, h = QString::fromLatin1(handler)](CmdArgs& a) {
      calls << h + QStringLiteral("<-") + (a.sender ? a.sender->objectName() : QStringLiteral("null"));
    });
  }
};

TEST(CommandTable, EachKindOfControlFiresItsRowWithItselfAsSender) {
  test::EnsureUiApp();
  struct Case {
    const char* handler;
    const char* control;
    CmdEvent event;
  };
  const Case cases[] = {
      {"MmPlayClick", "MmPlay", CmdEvent::Click},          {"MmFileClick", "MmFile", CmdEvent::Click},
      {"PopupPlayPopup", "PopupPlay", CmdEvent::Popup},     {"ToolClick", "BtnTool", CmdEvent::Click},
      {"ToolDown", "BtnTool", CmdEvent::MouseDown},         {"ImgClick", "BtnPlay", CmdEvent::Click},
      {"ImgDown", "BtnPrior", CmdEvent::MouseDown},         {"ImgRepeat", "BtnPrior", CmdEvent::RepeatMouseDown},
      {"ChkClick", "ChkBox", CmdEvent::Click},              {"BarChange", "TrackBar", CmdEvent::Change},
      {"ComboChange", "Combo", CmdEvent::Change},           {"TabsChange", "Tabs", CmdEvent::Change},
      {"GroupClick", "Group", CmdEvent::Click},             {"TickTimer", "Tick", CmdEvent::Timer},
      {"ScrollClick", "Scroll", CmdEvent::Click},           {"ScrollResize", "Scroll", CmdEvent::Resize},
      {"ScrollWheel", "Scroll", CmdEvent::MouseWheel},      {"ScrollEnter", "Scroll", CmdEvent::Enter},
      {"ScrollExit", "Scroll", CmdEvent::Exit},             {"PanelDown", "Panel", CmdEvent::MouseDown},
      {"PanelUp", "Panel", CmdEvent::MouseUp},              {"PanelMove", "Panel", CmdEvent::MouseMove},
      {"PanelDbl", "Panel", CmdEvent::DblClick},            {"PanelIn", "Panel", CmdEvent::MouseEnter},
      {"PanelOut", "Panel", CmdEvent::MouseLeave},          {"PanelKey", "Panel", CmdEvent::KeyDown},
      {"FormKey", "Form", CmdEvent::KeyDown},
  };
  Form f;
  for (const Case& c : cases) f.Row(c.handler, {QLatin1String(c.control)}, c.event);
  EXPECT_TRUE(f.table.Bind(&f.root).isEmpty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    QObject* control = f.root.objectName() == QLatin1String(c.control)
                           ? &f.root
                           : f.root.findChild<QObject*>(QLatin1String(c.control));
    ASSERT_NE(control, nullptr);
    f.calls.clear();
    ASSERT_TRUE(test::FireControl(control, c.event));
    // A panel click is also a mouse-down and a mouse-up of that panel; only
    // this row's call is looked for.
    EXPECT_TRUE(f.calls.contains(QLatin1String(c.handler) + QStringLiteral("<-") + QLatin1String(c.control)))
        << f.calls.join(QLatin1Char(',')).toStdString();
  }
}

TEST(CommandTable, SharedHandlersRunOnceForEachControlAndLaterRowsJoinWithoutDoubling) {
  test::EnsureUiApp();
  Form f;
  f.Row("MmPlayClick", {"BtnPlay", "MmPlay", "PpPlay"}, CmdEvent::Click);
  EXPECT_TRUE(f.table.Bind(&f.root).isEmpty());
  // A second row on the same control and event, bound by a second Bind.
  f.Row("PlayTrace", {"MmPlay"}, CmdEvent::Click);
  EXPECT_TRUE(f.table.Bind(&f.root).isEmpty());
  EXPECT_TRUE(f.table.Bind(&f.root).isEmpty());
  for (const char* name : {"BtnPlay", "MmPlay", "PpPlay"})
    test::FireControl(f.root.findChild<QObject*>(QLatin1String(name)), CmdEvent::Click);
  EXPECT_EQ(f.calls, (QStringList{"MmPlayClick<-BtnPlay", "MmPlayClick<-MmPlay", "PlayTrace<-MmPlay",
                                  "MmPlayClick<-PpPlay"}));

  // One control of a row on another event than the rest; a click on a
  // control inside another one of the same row runs the handler once.
  f.calls.clear();
  f.Row("MmPriorClick", {"BtnPrior:RepeatMouseDown", "MmPlay"}, CmdEvent::Click);
  f.Row("ScrollClick", {"Scroll", "Inner"}, CmdEvent::Click);
  EXPECT_TRUE(f.table.Bind(&f.root).isEmpty());
  auto* prior = f.root.findChild<QWidget*>(QStringLiteral("BtnPrior"));
  test::FireControl(prior, CmdEvent::Click);  // a plain click is not this row's event
  test::FireControl(prior, CmdEvent::RepeatMouseDown);
  test::FireControl(f.root.findChild<QWidget*>(QStringLiteral("Inner")), CmdEvent::Click);
  test::FireControl(f.root.findChild<QWidget*>(QStringLiteral("Scroll")), CmdEvent::Click);
  EXPECT_EQ(f.calls, (QStringList{"MmPriorClick<-BtnPrior", "ScrollClick<-Inner", "ScrollClick<-Scroll"}));
  ASSERT_EQ(f.table.RowsOf(QStringLiteral("BtnPrior")).size(), 1u);
  EXPECT_EQ(f.table.RowsOf(QStringLiteral("BtnPrior"))[0]->handler, QStringLiteral("MmPriorClick"));
}

TEST(CommandTable, ReplacedRowsInvokeSpyAndMissingControls) {
  test::EnsureUiApp();
  Form f;
  f.Row("MmPlayClick", {"MmPlay"}, CmdEvent::Click);
  int replaced = 0;
  f.table.Add(QStringLiteral("MmPlayClick"), {QStringLiteral("MmPlay"), QStringLiteral("NoSuchItem")}, CmdEvent::Click,
              [&](QObject*) { ++replaced; });
  f.Row("TickChange", {"Tick"}, CmdEvent::Change);  // a timer cannot change
  f.Row("Later", {"NoSuchItem"}, CmdEvent::Custom);  // custom rows are not bound
  EXPECT_EQ(f.table.Rows().size(), 3u);
  const QStringList missing = f.table.Bind(&f.root);
  EXPECT_EQ(missing, (QStringList{"MmPlayClick/NoSuchItem", "TickChange/Tick:Change"}));
  test::FireControl(f.root.findChild<QObject*>(QStringLiteral("MmPlay")), CmdEvent::Click);
  EXPECT_EQ(replaced, 1);

  // Invoke runs a row by name; Spy sees every call and can stand in for it.
  QStringList seen;
  f.table.Spy = [&](const QString& handler, const CmdArgs& a) {
    seen << handler + QStringLiteral("<-") + (a.sender ? a.sender->objectName() : QStringLiteral("null"));
    return true;
  };
  EXPECT_TRUE(f.table.Invoke(QStringLiteral("Later"), &f.root));
  EXPECT_FALSE(f.table.Invoke(QStringLiteral("NoSuchHandler")));
  test::FireControl(f.root.findChild<QObject*>(QStringLiteral("MmPlay")), CmdEvent::Click);
  EXPECT_EQ(seen, (QStringList{"Later<-Form", "MmPlayClick<-MmPlay"}));
  EXPECT_EQ(replaced, 1);
  EXPECT_TRUE(f.calls.isEmpty());
}

TEST(CommandTable, ControlsDestroyedBeforeTheTableAndATableGoneBeforeItsControls) {
  test::EnsureUiApp();
  auto f = std::make_unique<Form>();
  f->Row("PanelDown", {"Panel"}, CmdEvent::MouseDown);
  f->Row("BarChange", {"TrackBar"}, CmdEvent::Change);
  f->table.Bind(&f->root);
  delete f->root.findChild<QWidget*>(QStringLiteral("Panel"));
  f->calls.clear();
  auto* bar = f->root.findChild<TKsTrackBar*>(QStringLiteral("TrackBar"));
  // The table goes first (as in the window, whose members go before its
  // children): a later change must not reach it.
  auto table = std::make_unique<CommandTable>();
  table->Add(QStringLiteral("BarChange"), {QStringLiteral("TrackBar")}, CmdEvent::Change, [](QObject*) { FAIL(); });
  table->Bind(&f->root);
  table.reset();
  bar->SetPosition(5);
  EXPECT_TRUE(f->calls.isEmpty());
}

}  // namespace
}  // namespace orv
