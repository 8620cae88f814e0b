// Texts of the main window from hand-made language files, compared by object
// name: composed captions in verb-object and object-verb order, popup twins
// (with the keys they leave out), hints made from menu captions with and
// without their accelerator, a key the file lacks taken from the English
// file, and a language switch recomputing everything.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTabWidget>
#include <QTreeWidget>

#include <unistd.h>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/ProductTitle.h"
#include "mainwin/MainWin.h"
#include "mainwin/MainWinTexts.h"
#include "mainwin/ProgramEntry.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// StripMenuAccel drops a closed "(&X)" marker together with the one blank in front of it, so "Save
// Project (&S)" becomes "Save Project" and the blank before "..." stays. Brackets without an
// ampersand are kept, as in "Save As (Project)". Text comes back unchanged when the marker is
// never closed or when it stands at the very start.
TEST(Texts, StripMenuAccelAndComposing) {
  const std::pair<const char*, const char*> strip[] = {
      {"Open Project (&O) ...", "Open Project ..."},
      {"Save Project (&S)", "Save Project"},
      {"Save As (Project) (&A) ...", "Save As (Project) ..."},
      {"Play", "Play"},
      {"Broken (&A", "Broken (&A"},
      {"(&X)Exit", "(&X)Exit"},
  };
  for (const auto& [in, out] : strip) EXPECT_EQ(StripMenuAccel(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
  // Without a language file every word is empty: literals and blanks stay.
  FreeLanguage();
  // Both words are empty, so the J(...) group leaves only its joining blank. The literal blank
  // before "(&O)" follows it, which makes the two blanks expected here.
  EXPECT_EQ(ComposeLangText(QStringLiteral("J({Base/Open}, {Orve1/Project}) (&O) ...")), QStringLiteral("  (&O) ..."));
  EXPECT_EQ(ComposeLangText(QStringLiteral("-10 {Orve2/Sec}")), QStringLiteral("-10 "));
  // Round brackets without a leading J are plain text, so the pattern comes back with its double
  // blank intact.
  EXPECT_EQ(ComposeLangText(QStringLiteral("Toggle  (x1 <-> X)")), QStringLiteral("Toggle  (x1 <-> X)"));
}

class TextsTest : public ::testing::Test {
 protected:
  // The application object has to exist before any widget is made. Message boxes are answered with
  // IDNO, so none can stop the run waiting for a click, and the global command line is emptied so
  // nothing left in it reaches the new window.
  void SetUp() override {
    test::EnsureUiApp();
    previous_ = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) { return IDNO; });
    StartCommandLine.clear();
  }
  // The window goes first, while the language is still loaded. The language, its path and the
  // presenter are globals, so they are put back for the next test.
  void TearDown() override {
    w_.reset();
    FreeLanguage();
    SetLangFilePath(QString());
    SetMessageBoxPresenter(previous_);
  }
  // A language file whose words are the English ones in capitals, in the
  // given verb-object order; SaveAs is left out.
  QString WriteLanguage(const char* name, const char* order) {
    const QString path = QString::fromStdString(dir_.file(name));
    // The file object closes on return, which flushes the text before the caller hands the path to
    // InitLanguage.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Only the WordOrder2 value differs between the files made here, so any difference in a
    // composed caption comes from the word order.
    f.write(QByteArray("[Information]\nLanguage=Testish\nWordOrder2=") + order +
            "\n\n[Base]\nOpen=OPEN\nSave=SAVE\nFile=FILE\nMedia=MEDIA\nFolder=FOLDER\nList=LIST\nHide=HIDE\n"
            "Play=PLAY\nClose=CLOSE\nFullScreen=FULLSCREEN\nVolume=VOLUME\nNew=NEW\nHelp=HELP\nFileName=NAME\n"
            "Default=DEFAULT\nPlayer=PLAYER\nRefresh=REFRESH\nFilter=FILTER\n\n"
            "[Orve1]\nProject=PROJECT\nProduce=PRODUCE\nClip=CLIP\nZoomIn=ZOOMIN\n\n"
            "[Orve2]\nSec=SEC\n\n[S1508]\nMute=MUTE\n\n[S1604]\nUp=UP\nSpeedUp=FASTER\n");
    return path;
  }
  // InitLanguage loads from the path set just before it, and SetTexts then recomputes the captions
  // of a window that already exists. Calling SetTexts first would leave the texts of the earlier
  // language in place.
  void Open(const QString& languageFile) {
    w_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    SetLangFilePath(languageFile);
    InitLanguage();
    w_->SetTexts();
  }
  // Submenus are looked up before actions because their caption is the QMenu title; every other
  // item is a QAction.
  QString Item(const char* name) const {
    if (auto* menu = w_->findChild<QMenu*>(QLatin1String(name))) return menu->title();
    auto* a = w_->findChild<QAction*>(QLatin1String(name));
    return a ? a->text() : QStringLiteral("<none>");
  }
  QString Hint(const char* name) const {
    auto* widget = w_->findChild<QWidget*>(QLatin1String(name));
    return widget ? widget->toolTip() : QStringLiteral("<none>");
  }
  // QTabWidget keeps its pages inside an inner stack, so the page's direct parent is not the tab
  // widget and the loop climbs until it meets one. The name must be that of the page itself: for a
  // deeper widget indexOf gives -1 and the text is empty.
  QString Tab(const char* page) const {
    auto* w = w_->findChild<QWidget*>(QLatin1String(page));
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
      if (auto* tabs = qobject_cast<QTabWidget*>(p)) return tabs->tabText(tabs->indexOf(w));
    return QStringLiteral("<none>");
  }

  test::IsolatedEnv env_;
  test::TempDir dir_;
  MessageBoxPresenter previous_;
  // Declared last, so it is also destroyed before the temporary directory and the isolated
  // environment if TearDown did not reset it.
  std::unique_ptr<TORVEWin> w_;
};

struct Expect {
  const char* name;
  const char* text;
};

// With "VO" a joined phrase puts the verb first: Open and Project give "OPEN PROJECT". The
// capitals show which file a word came from, since a word in normal case can only be the English
// fallback or a caption of the form.
TEST_F(TextsTest, VerbObjectOrderFromTheFileWithTheEnglishFallback) {
  Open(WriteLanguage("verb-object.ini", "VO"));
  const Expect items[] = {
      {"MmFile", "FILE"},
      {"MmNewProject", "NEW PROJECT (&N)"},
      {"MmOpenProject", "OPEN PROJECT (&O) ..."},
      {"PjOpenProject", "OPEN PROJECT (&O) ..."},
      {"MmProduceMda", "PRODUCE MEDIA FILE (&P) ..."},
      // SaveAs is missing from the file: the English word comes in.
      {"MmSaveAsProject", "Save As PROJECT (&A) ..."},
      {"MmAudioMute", "MUTE  (M)"},
      {"PvAudioMute", "MUTE"},
      {"PpAudioMute", "MUTE"},
      {"MmVolumeUp", "VOLUME UP  (Up)"},
      {"PpVolumeUp", "VOLUME UP"},
      {"MmCloseFullScr", "CLOSE FULLSCREEN  (ESC)"},
      {"PvCloseFullScr", "CLOSE FULLSCREEN"},
      {"MmSpeedUp", "FASTER"},
      {"SdSpeedUp", "FASTER"},
      {"PvSpeedUp", "FASTER"},
      {"ZmZoomIn", "ZOOMIN"},
      {"PzTimeZoomIn", "ZOOMIN"},
      {"MmFileList", "FOLDER/FILE LIST"},
      {"PvFileList", "FOLDER/FILE LIST"},
      {"PfOpenFile", "OPEN FILE"},
      {"MmHelp", "HELP"},
      {"MmContents", "HELP"},
      // Items that keep the form's captions.
      {"MmSpeed1_5", "x 1.5"},
      {"SdSpeed0_5", "x 0.5"},
      {"PfBgColorSilver", "Silver"},
  };
  for (const Expect& e : items) EXPECT_EQ(Item(e.name), QString::fromUtf8(e.text)) << e.name;
  // About is also absent from the written file, so its English word appears. The title is asked
  // for at run time rather than spelled out.
  EXPECT_EQ(Item("MmAbout"), QStringLiteral("About ") + GetProductTitle(false) + QStringLiteral(" ..."));
  // These hints come out as the menu captions without their accelerator: "OPEN PROJECT (&O) ..."
  // turns into "OPEN PROJECT ...".
  const Expect hints[] = {
      {"BtnPlay", "PLAY"},
      {"BtnMediaClose", "CLOSE MEDIA"},
      {"BtnFullScreen", "FULLSCREEN"},
      {"BtnOpenProject", "OPEN PROJECT ..."},
      {"BtnSaveProject", "SAVE PROJECT"},
      {"BtnProduceMda", "PRODUCE MEDIA FILE ..."},
      {"BtnProduceMda2", "PRODUCE MEDIA FILE ..."},
      {"BtnHideFile", "HIDE FOLDER/FILE LIST"},
      {"BtnHideClips", "HIDE CLIP LIST"},
      {"BtnAudioMute", "MUTE"},
      {"VolumeMedia", "PLAYER VOLUME"},
      {"BtnTimeZoomIn2", "ZOOMIN"},
  };
  for (const Expect& e : hints) EXPECT_EQ(Hint(e.name), QString::fromUtf8(e.text)) << e.name;
  EXPECT_EQ(Tab("TabFile"), QStringLiteral("FILE"));
  EXPECT_EQ(Tab("TabFilter"), QStringLiteral("FILTER"));
  // The caption is read through the "text" property, so the test need not know the control's
  // class.
  EXPECT_EQ(w_->findChild<QWidget*>(QStringLiteral("Seek2TimePriorCap"))->property("text").toString(),
            QStringLiteral("-10 SEC"));
  EXPECT_EQ(w_->findChild<QTreeWidget*>(QStringLiteral("FileListV"))->headerItem()->text(0), QStringLiteral("NAME"));
  // A word in neither file.
  EXPECT_EQ(ComposeLangText(QStringLiteral("{Base/NoSuchWord}")), QStringLiteral("---"));
  // No media open: the window shows the product title.
  EXPECT_EQ(w_->windowTitle(), GetProductTitle(true));
}

TEST_F(TextsTest, ObjectVerbOrderAndSwitchingLanguages) {
  // The path is kept because the same file is loaded again after the switch to the other one.
  const QString objectVerb = WriteLanguage("object-verb.ini", "OV");
  Open(objectVerb);
  const Expect items[] = {
      {"MmOpenProject", "PROJECT OPEN (&O) ..."},
      {"MmSaveProject", "PROJECT SAVE (&S)"},
      {"MmMediaClose", "MEDIA CLOSE"},
      {"MmProduceMda", "MEDIA FILE PRODUCE (&P) ..."},
      {"MmCloseFullScr", "FULLSCREEN CLOSE  (ESC)"},
      {"PvCloseFullScr", "FULLSCREEN CLOSE"},
      {"MmNewProject", "NEW PROJECT (&N)"},  // not a joined phrase
  };
  for (const Expect& e : items) EXPECT_EQ(Item(e.name), QString::fromUtf8(e.text)) << e.name;
  // The hint follows the word order of the caption too, so "PROJECT OPEN (&O) ..." loses only its
  // marker.
  EXPECT_EQ(Hint("BtnOpenProject"), QStringLiteral("PROJECT OPEN ..."));
  EXPECT_EQ(Hint("BtnHideFile"), QStringLiteral("FOLDER/FILE LIST HIDE"));

  // To the verb-object file and back: every text as after a fresh start.
  SetLangFilePath(WriteLanguage("verb-object.ini", "VO"));
  InitLanguage();
  w_->SetTexts();
  EXPECT_EQ(Item("MmOpenProject"), QStringLiteral("OPEN PROJECT (&O) ..."));
  SetLangFilePath(objectVerb);
  InitLanguage();
  w_->SetTexts();
  // The same table is checked a second time, so a caption composed from the previous result
  // instead of from its pattern would show up here.
  for (const Expect& e : items) EXPECT_EQ(Item(e.name), QString::fromUtf8(e.text)) << e.name;
  EXPECT_EQ(Hint("BtnOpenProject"), QStringLiteral("PROJECT OPEN ..."));
  // Shortcuts survive the switch.
  EXPECT_EQ(w_->findChild<QAction*>(QStringLiteral("MmSpeed10"))->shortcut(),
            QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_9));
}

}  // namespace
}  // namespace orv
