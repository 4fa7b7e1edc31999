// The about box on the offscreen platform: filled from fixed probes, shown modally through
// ShowAboutBox and driven with Qt Test events while it runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "EnvVar.h"
#include "FixedMachine.h"
#include "LabelMarkup.h"
#include "ScopedHook.h"
#include "TempTree.h"
#include "about/KvAbout.h"
#include "about/KvAboutBox.h"
#include "qt/Applets.h"

namespace {

// The fixed machine, with the probes only a shown box asks and the box installed.
class AboutBox : public TFixedMachineTest {
 protected:
  // The base runs first so that the fixed figures are in place before the box's own probes are
  // added. The hooks that put the process-wide state back are members, built before SetUp, so they
  // hold the values from before these changes.
  void SetUp() override {
    TFixedMachineTest::SetUp();
    TSystemProbes& p = SystemProbes();
    // This probe doubles as a spy: it is asked while the box fills its labels, so it notes the
    // cursor of that moment. Without an override cursor it notes the arrow.
    p.CpuSpeed = [this] {
      const QCursor* c = QApplication::overrideCursor();
      CursorWhileFilling = c ? c->shape() : Qt::ArrowCursor;
      return 2400;
    };
    p.HeapUse = [](uint64_t& ABlocks, uint64_t& ABytes) {
      ABlocks = 123;
      ABytes = 45678;
    };
    p.ScreenWidth = [] { return 1280; };
    p.ColorBits = [] { return 32; };
    p.RefreshRate = [] { return 60; };
    TmpDir.emplace("TMPDIR", "/var/tmp");
    InstallAboutBox();
  }
  // One call takes one cursor off Qt's stack and does nothing when the stack is empty, so it costs
  // a passing test nothing.
  void TearDown() override {
    QApplication::restoreOverrideCursor();  // in case a failed test left one
  }

  std::unique_ptr<TKvAbout> MakeAbout() {
    auto about = std::make_unique<TKvAbout>();
    about->SetProductName("Twinsweep");
    about->SetVersion("01.02");
    about->SetCopyright("Copyright (c) 2024 The Twinsweep authors");
    about->SetComments("Twinsweep");
    return about;
  }

  // Shows the box and runs AWhileShown on it once it is up. The box is closed afterwards if
  // the step left it open, so a failing test cannot hang; Closed tells whether it did.
  bool Show(TKvAbout& AAbout, const std::function<void(TKvAboutBox&)>& AWhileShown,
            const std::string& AExtra = "", bool AAllowApplets = false) {
    // Reset on each call, because a test may show the box several times in a loop and must not
    // read the answer of the round before.
    Closed = false;
    // Queued before ShowAboutBox blocks, so the step runs inside the modal event loop, with the
    // box already up.
    QTimer::singleShot(0, [&] {
      // The cast gives null both when nothing modal is up and when the modal widget is of another
      // class; the step is then skipped and the test fails.
      auto* box = dynamic_cast<TKvAboutBox*>(QApplication::activeModalWidget());
      if (!box) {
        ADD_FAILURE() << "no modal about box";
        return;
      }
      AWhileShown(*box);
      // Read before the reject below, which hides the box itself and would make the answer true in
      // each case.
      Closed = !box->isVisible();
      if (!Closed) box->reject();
    });
    // Returns once the box is closed, by the step or by the reject above, so Closed is set by then
    // and the caller can check both.
    return AAbout.ShowAboutBox(AExtra, AAllowApplets);
  }

  Qt::CursorShape CursorWhileFilling = Qt::ArrowCursor;
  bool Closed = false;
  // Optional so that a test can set the variable again: emplace destroys the object it holds
  // before it builds the next one.
  std::optional<TEnvVar> TmpDir;

 private:
  TScopedHook SavedApplet = TScopedHook::Save(OnStartApplet());
  // The presenter is reached through a getter and a setter, not a reference, so it is saved with
  // Through. This happens at construction, before SetUp calls InstallAboutBox.
  TScopedHook SavedPresenter =
      TScopedHook::Through(TKvAbout::DefaultAboutPresenter, TKvAbout::SetDefaultAboutPresenter);
};

// Each key closes the box whether it goes to the memo, which could take it as its own input, or to
// the box itself. Escape and Enter count too, and ShowAboutBox returns false for all six.
TEST_F(AboutBox, CharacterKeysCloseItAndTheResultIsFalse) {
  auto about = MakeAbout();
  struct Case {
    const char* Name;
    Qt::Key Key;
    bool ToMemo;
  };
  for (const Case& c : {Case{"Esc", Qt::Key_Escape, true}, Case{"Enter", Qt::Key_Return, true},
                        Case{"letter", Qt::Key_A, true}, Case{"letter to the box", Qt::Key_Q, false},
                        Case{"space", Qt::Key_Space, true}, Case{"digit", Qt::Key_7, true}}) {
    const bool result = Show(*about, [&](TKvAboutBox& box) {
      // The cast gives both branches of the conditional one pointer type; the memo and the box
      // have only a base class in common.
      QTest::keyClick(c.ToMemo ? static_cast<QWidget*>(box.LComment) : &box, c.Key);
    });
    EXPECT_TRUE(Closed) << c.Name;
    EXPECT_FALSE(result) << c.Name;
  }
}

// The counterpart of the test above: a function key, a lone modifier and two keys that move within
// the memo carry no text. Show closes the box after each, so the loop can go on.
TEST_F(AboutBox, KeysWithoutACharacterLeaveItOpen) {
  auto about = MakeAbout();
  for (Qt::Key key : {Qt::Key_F5, Qt::Key_Shift, Qt::Key_Down, Qt::Key_Home}) {
    Show(*about, [&](TKvAboutBox& box) { QTest::keyClick(box.LComment, key); });
    EXPECT_FALSE(Closed) << key;
  }
}

TEST_F(AboutBox, ShowsTheProductAndTheMachine) {
  auto about = MakeAbout();
  Show(*about, [](TKvAboutBox& box) {
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Информация"));
    EXPECT_EQ(box.ProductName->text(), "Twinsweep");
    EXPECT_EQ(box.Version->text(), "01.02");
    EXPECT_EQ(box.Copyright->text(), "Copyright (c) 2024 The Twinsweep authors");
    EXPECT_EQ(box.LComment->toPlainText(), "Twinsweep\n");  // empty ExtraText: an empty second line
    // The line break after the comments already starts a second block, so an empty extra text
    // still leaves two.
    EXPECT_EQ(box.LComment->document()->blockCount(), 2);
    EXPECT_EQ(box.VFile->text(), "1.2.0.0");
    EXPECT_EQ(box.VProduct->text(), "1.2.0.0");
    // The release 6.1.0-18-amd64 is split at its second dot: 6.1 is the version, 0-18-amd64 the
    // build, and the distribution follows.
    EXPECT_EQ(box.OSName->text(), "Linux 6.1 Build: 0-18-amd64 Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(box.CPUName->text(), "4 AMD EPYC - 2400 Mhz");
    // The sizes are in units of 1024 * 1024 bytes: 3 GiB gives 3072 and 1 GiB gives 1024.
    EXPECT_EQ(box.Memory->text(), "Total: 3072 MB     Free: 1024 MB");
    // 32 colour bits give 2^32 = 4294967296 colours, one more than a 32-bit unsigned integer
    // holds. The last word comes from the 96 dots per inch; at 144 it is left out.
    EXPECT_EQ(box.Display->text(), "1280 x 1024   4294967296 colors  60 Hz SmallFont");
    EXPECT_EQ(box.MemApp->text(), "Use blocks: 123  bytes: 45678");
    // The disk figures use the same unit: 500 * 1024 = 512000 and 100 * 1024 = 102400.
    EXPECT_EQ(box.DiskFree0->text(), "/ Total=512000 MB  Free=102400 MB");
    EXPECT_EQ(box.Comp->text(), "box1");
    EXPECT_EQ(box.User->text(), "alice");
    EXPECT_EQ(box.SysDir->text(), "/usr/lib");
    EXPECT_EQ(box.WinDir->text(), "/usr");
    // TMPDIR was set without a slash at its end; the box adds one.
    EXPECT_EQ(box.TmpDir->text(), "/var/tmp/");
    EXPECT_FALSE(box.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(box.AllowApplets());
  });
}

TEST_F(AboutBox, ExtraTextOnTheSecondLineOfTheMemo) {
  auto about = MakeAbout();
  Show(
      *about,
      [](TKvAboutBox& box) { EXPECT_EQ(box.LComment->toPlainText(), "Twinsweep\nRegistered to Alice"); },
      "Registered to Alice");
}

TEST_F(AboutBox, FallbacksShowThrough) {
  // The probes read these members through the fixture each time they are called, so a change made
  // before the component is built reaches the labels.
  Model = "";
  Distribution = "";
  Dpi = 144;
  auto about = MakeAbout();
  Show(*about, [](TKvAboutBox& box) {
    // Without a model the processor count is missing as well: the text starts at the dash and not
    // with the 4 that the probe still returns.
    EXPECT_TRUE(box.CPUName->text().startsWith(" - ")) << box.CPUName->text().toStdString();
    // The separator stays when the last part is empty, so this text and the display line below end
    // in a space.
    EXPECT_EQ(box.OSName->text(), "Linux 6.1 Build: 0-18-amd64 ");
    EXPECT_EQ(box.Display->text(), "1280 x 1024   4294967296 colors  60 Hz ");
  });
}

// The cursor is checked at three moments: during the fill through the CpuSpeed probe, while the
// box is up, and after it has closed. The noted cursor starts as the arrow, so the test also fails
// if the probe is never asked.
TEST_F(AboutBox, HourglassWhileFillingDefaultCursorOnceShown) {
  auto about = MakeAbout();
  Show(*about, [](TKvAboutBox&) { EXPECT_EQ(QApplication::overrideCursor(), nullptr); });
  EXPECT_EQ(CursorWhileFilling, Qt::WaitCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(AboutBox, ControlsInTheirDeclaredOrderAndPlaces) {
  // Built directly and never shown through ShowAboutBox, so no long value has widened it and the
  // places are those of the plain layout.
  TKvAboutBox box;
  struct Row {
    const char* Name;
    int Left, Top, FontPixels;
    bool Bold, Italic, Underline;
  };
  // The four underlined captions, Label1, Label6, Label7 and Label10, are the ones that open a
  // settings panel in the Applets tests below. The order of the rows matters: it is compared with
  // the order of the children.
  const Row rows[] = {
      {"ProductName", 52, 8, 11, true, false, false},  {"Version", 52, 28, 11, true, false, false},
      {"Copyright", 52, 48, 11, false, true, false},   {"Bevel1", 8, 131, 10, false, false, false},
      {"Label1", 21, 136, 10, false, false, true},     {"OSName", 102, 136, 10, false, false, false},
      {"Label3", 21, 152, 10, false, false, false},    {"CPUName", 102, 152, 10, false, false, false},
      {"Label4", 21, 168, 10, false, false, false},    {"Memory", 102, 168, 10, false, false, false},
      {"Label5", 21, 216, 10, false, false, false},    {"DiskFree0", 102, 216, 10, false, false, false},
      {"Icon", 12, 8, 10, false, false, false},        {"VFile", 68, 116, 10, false, false, false},
      {"VProduct", 232, 116, 10, false, false, false}, {"Label8", 33, 116, 10, false, false, false},
      {"Label9", 169, 116, 10, false, false, false},   {"SysDir", 102, 264, 10, false, false, false},
      {"WinDir", 102, 280, 10, false, false, false},   {"TmpDir", 102, 296, 10, false, false, false},
      {"Label11", 20, 264, 10, false, false, false},   {"Label12", 20, 280, 10, false, false, false},
      {"Label13", 20, 296, 10, false, false, false},   {"Label6", 21, 232, 10, false, false, true},
      {"Comp", 102, 232, 10, false, false, false},     {"Label7", 21, 248, 10, false, false, true},
      {"User", 102, 248, 10, false, false, false},     {"LComment", 8, 68, 10, false, false, false},
      {"Label2", 21, 200, 10, false, false, false},    {"MemApp", 102, 200, 10, false, false, false},
      {"Label10", 20, 184, 11, false, false, true},    {"Display", 102, 184, 10, false, false, false},
  };
  // Qt lists children in the order they were added, unless one is raised or lowered later.
  // Children that are not widgets are passed over.
  QStringList order;
  for (QObject* o : box.children())
    if (o->isWidgetType()) order << o->objectName();
  // Must stop the test on a mismatch, because the loop below indexes both lists up to 31.
  ASSERT_EQ(order.size(), 32);
  for (int i = 0; i < 32; ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(order[i], r.Name);
    // Direct children only, so a widget inside one of the controls, such as the memo's inner
    // parts, cannot be taken for a row.
    auto* w = box.findChild<QWidget*>(r.Name, Qt::FindDirectChildrenOnly);
    ASSERT_NE(w, nullptr) << r.Name;
    EXPECT_EQ(w->pos(), QPoint(r.Left, r.Top)) << r.Name;
    EXPECT_EQ(w->font().pixelSize(), r.FontPixels) << r.Name;
    EXPECT_EQ(w->font().bold(), r.Bold) << r.Name;
    EXPECT_EQ(w->font().italic(), r.Italic) << r.Name;
    EXPECT_EQ(w->font().underline(), r.Underline) << r.Name;
  }
  EXPECT_EQ(box.Label9->text(), "Programm:");
  EXPECT_EQ(box.Label2->text(), "Programm:");
  EXPECT_EQ(box.Label10->text(), "Dispaly:");
  EXPECT_EQ(box.size(), QSize(341, 314));
  EXPECT_EQ(box.LComment->size(), QSize(325, 45));
  EXPECT_EQ(box.ProductName->size(), QSize(281, 13));
  EXPECT_EQ(box.Icon->size(), QSize(32, 32));
}

TEST_F(AboutBox, WidensSoNoLongValueIsCutOff) {
  Distribution = "A distribution with a rather long name for its pretty name (codename)";
  auto about = MakeAbout();
  Show(*about, [](TKvAboutBox& box) {
    EXPECT_GT(box.width(), 341);
    // QRect::right() is left + width - 1, so adding 1 gives the edge just past the label, which
    // may touch the box's width but not pass it.
    EXPECT_LE(box.OSName->geometry().right() + 1, box.width());
    // The name grows with the box and keeps its margins: 341 - 60 = 281 in the plain layout, with
    // 52 on the left and 8 on the right. The height does not change.
    EXPECT_EQ(box.ProductName->width(), box.width() - 60);
    EXPECT_EQ(box.ProductName->x(), 52);
    EXPECT_EQ(box.height(), 314);
  });
}

TEST_F(AboutBox, ALongValueIsElidedInTheMiddleAndTheBoxStaysOnTheScreen) {
  const std::string tmp = "/" + std::string(250, 't');  // 251 characters
  TmpDir.emplace("TMPDIR", tmp);
  auto about = MakeAbout();
  Show(*about, [&](TKvAboutBox& box) {
    const QRect available = box.screen()->availableGeometry();
    EXPECT_LE(box.frameGeometry().width(), available.width());
    EXPECT_TRUE(available.contains(box.frameGeometry())) << "off the screen";
    EXPECT_LE(box.TmpDir->geometry().right(), box.width() - 1);
    // The whole value is the 251 characters and the slash the box adds. The label shows a
    // shortened form with both ends kept, and the tooltip holds the whole.
    const QString whole = QString::fromStdString(tmp + "/"), shown = box.TmpDir->text();
    EXPECT_EQ(box.TmpDir->toolTip(), whole);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/ttt")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("ttt/")) << shown.toStdString();
    // Shortening alone is not enough: the text with its ellipsis must also fit the label's own
    // width.
    EXPECT_LE(box.TmpDir->sizeHint().width(), box.TmpDir->width())
        << "the shortened text is cut all the same";
    // A value that fits keeps its whole text and needs no tooltip.
    EXPECT_EQ(box.User->text(), "alice");
    EXPECT_TRUE(box.User->toolTip().isEmpty());
  });
}

// Measured once the box is up, with the frame the window system gave it: a value of 400
// characters on a screen of 800 pixels (the offscreen one) leaves it whole on the screen.
TEST_F(AboutBox, AVeryLongValueKeepsTheFramedBoxOnTheScreen) {
  // The slash and 399 letters make the 400 characters.
  TmpDir.emplace("TMPDIR", "/" + std::string(399, 'w'));
  auto about = MakeAbout();
  Show(*about, [&](TKvAboutBox& box) {
    // An ASSERT that fails here leaves just this lambda; Show then still closes the box, so the
    // test cannot hang.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Runs the event loop a little longer, so that a resize or a frame reported after the exposure
    // is handled before anything is measured.
    QTest::qWait(20);
    const QRect available = box.screen()->availableGeometry();
    ASSERT_LE(available.width(), 1024) << "a screen as narrow as the case";
    const QMargins frame = box.windowHandle()->frameMargins();
    // geometry() leaves the frame out, so the margins of the native window are added to get the
    // outer rectangle that has to fit.
    const QRect framed = box.geometry().marginsAdded(frame);
    EXPECT_TRUE(available.contains(framed)) << framed.right() << " past " << available.right();
    EXPECT_LE(box.TmpDir->geometry().right(), box.width() - 1);
  });
}

// The same box looked at the moment it is up, before any later event: its first fitting
// already counts the frame the window system holds for it, so it never shows past the edge.
TEST_F(AboutBox, AVeryLongValueKeepsTheFramedBoxOnTheScreenFromTheStart) {
  TmpDir.emplace("TMPDIR", "/" + std::string(399, 'w'));
  auto about = MakeAbout();
  Show(*about, [&](TKvAboutBox& box) {
    const QRect available = box.screen()->availableGeometry();
    ASSERT_LE(available.width(), 1024) << "a screen as narrow as the case";
    const QMargins frame = box.windowHandle()->frameMargins();
    // With empty margins the framed and the bare rectangle would be the same, and the checks below
    // would say nothing about the frame.
    ASSERT_FALSE(frame.isNull()) << "a platform that gives windows a frame";
    EXPECT_LE(box.frameGeometry().width(), available.width());
    EXPECT_TRUE(available.contains(box.frameGeometry()))
        << box.frameGeometry().right() << " past " << available.right();
    // The same rule by a second way: the frame is added by hand from the native window's margins
    // and not taken from frameGeometry().
    EXPECT_TRUE(available.contains(box.geometry().marginsAdded(frame)));
    EXPECT_LE(box.TmpDir->geometry().right(), box.width() - 1);
  });
}

// QLabel::text() returns the string as it was set, tags included, even when the label draws it as
// rich text. Equal texts therefore prove little, and each label is also put to ShowsMarkup.
TEST_F(AboutBox, EveryLabelShowsItsCharactersNeverMarkup) {
  Model = "<b>cpu</b>";
  Distribution = "<i>distribution</i>";
  SystemProbes().ComputerName = [] { return std::string("<b>host</b>"); };
  SystemProbes().UserName = [] { return std::string("<b>user</b>"); };
  TmpDir.emplace("TMPDIR", "/tmp/<b>x</b>");
  auto about = MakeAbout();
  about->SetProductName("<u>Product</u>");
  about->SetVersion("<s>1</s>");
  about->SetCopyright("<b>Copyright</b> (c) <i>me</i>");
  Show(*about, [&](TKvAboutBox& box) {
    EXPECT_EQ(box.Copyright->text(), "<b>Copyright</b> (c) <i>me</i>");
    EXPECT_EQ(box.Comp->text(), "<b>host</b>");
    EXPECT_EQ(box.User->text(), "<b>user</b>");
    EXPECT_EQ(box.TmpDir->text(), "/tmp/<b>x</b>/");
    // findChildren searches all levels, so labels nested in other controls are checked too, as are
    // the fixed captions.
    for (QLabel* label : box.findChildren<QLabel*>())
      EXPECT_FALSE(ShowsMarkup(label))
          << label->objectName().toStdString() << ": " << label->text().toStdString();
  });
}

// --- Settings panels --------------------------------------------------------------------

class Applets : public AboutBox {
 protected:
  // A click is recorded here instead of starting a program. The folder is cut off because the
  // tools lie in a temporary one, so an entry reads like "gnome-control-center display".
  void SetUp() override {
    AboutBox::SetUp();
    OnStartApplet() = [this](const TAppletCommand& ACommand) {
      Started.push_back(QFileInfo(ACommand.Program).fileName() + " " + ACommand.Arguments.join(' '));
    };
  }
  // A folder on PATH holding a stand-in for the named settings tool.
  void Install(const std::string& AProgram) {
    const std::string path = Tools / AProgram;
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before its permissions change.
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    // Includes the execute permission, without which a script on PATH does not count as a program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // The order of the clicks is the order in which the test below expects the panels: overview,
  // display, network, region.
  void ClickCaptions(TKvAboutBox& ABox) {
    for (QLabel* l : {ABox.Label1, ABox.Label10, ABox.Label6, ABox.Label7})
      QTest::mouseClick(l, Qt::LeftButton);
  }

  // Must stay above Path, which is initialised from its root: members are built in the order
  // declared. PATH then holds this folder alone, so tools installed on the real machine are not
  // found.
  TTempTree Tools;
  TEnvVar Path{"PATH", Tools.Root().c_str()};
  TEnvVar Desktop{"XDG_CURRENT_DESKTOP", "GNOME"};
  QStringList Started;
};

// The tool is installed, so it is the switched-off flag and not a missing program that keeps the
// captions quiet.
TEST_F(Applets, CaptionsDoNothingWhenAppletsAreOff) {
  Install("gnome-control-center");
  auto about = MakeAbout();
  Show(
      *about, [this](TKvAboutBox& box) { ClickCaptions(box); }, "", false);
  EXPECT_TRUE(Started.isEmpty()) << Started.join(", ").toStdString();
}

TEST_F(Applets, CaptionsOpenTheMatchingPanelOfTheDesktopsTool) {
  Install("gnome-control-center");
  Install("systemsettings");
  auto about = MakeAbout();
  Show(
      *about,
      [this](TKvAboutBox& box) {
        ClickCaptions(box);
        // Four entries are expected after five clicks: this one must add nothing.
        QTest::mouseClick(box.Label3, Qt::LeftButton);  // not a caption with a panel
      },
      "", true);
  EXPECT_EQ(Started, QStringList({"gnome-control-center info-overview", "gnome-control-center display",
                                  "gnome-control-center network", "gnome-control-center region"}))
      << Started.join(", ").toStdString();
}

TEST_F(Applets, TheRunningDesktopsToolIsPreferred) {
  Install("gnome-control-center");
  Install("systemsettings");
  TEnvVar kde("XDG_CURRENT_DESKTOP", "KDE");
  auto command = FindAppletCommand(TApplet::apDisplay);
  ASSERT_TRUE(command);
  EXPECT_EQ(QFileInfo(command->Program).fileName(), "systemsettings");
  EXPECT_EQ(command->Arguments, QStringList{"kcm_kscreen"});
  // Hides the KDE value set above until the test ends. For a desktop it does not know, the search
  // settles on gnome-control-center although both tools are there.
  TEnvVar unknown("XDG_CURRENT_DESKTOP", "SomethingElse");
  command = FindAppletCommand(TApplet::apDisplay);
  ASSERT_TRUE(command);
  EXPECT_EQ(QFileInfo(command->Program).fileName(), "gnome-control-center");
}

TEST_F(Applets, NothingHappensWithoutAnInstalledTool) {
  auto about = MakeAbout();
  Show(
      *about, [this](TKvAboutBox& box) { ClickCaptions(box); }, "", true);
  EXPECT_TRUE(Started.isEmpty()) << Started.join(", ").toStdString();
  EXPECT_FALSE(FindAppletCommand(TApplet::apSystem));
}

// --- Icon chord -------------------------------------------------------------------------

TEST_F(AboutBox, IconChordShowsTheHiddenTextWhileHeld) {
  auto about = MakeAbout();
  const QString copyright = "Copyright (c) 2024 The Twinsweep authors";
  Show(*about, [&](TKvAboutBox& box) {
    const Qt::KeyboardModifiers chord = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    // Pressed without a release, so that the text can be read while the button is still down.
    QTest::mousePress(box.Icon, Qt::RightButton, chord, QPoint(10, 10));
    EXPECT_EQ(box.Copyright->text(), "Kv was here!");
    EXPECT_EQ(box.Copyright->text().size(), 12);
    QTest::mouseRelease(box.Icon, Qt::RightButton, chord, QPoint(10, 10));
    EXPECT_EQ(box.Copyright->text(), copyright);
  });
}

// The chord keeps what it saved, cut to 255 characters: a copyright of 300 characters
// comes back as its first 255, whole in the tooltip where the label shortens it.
TEST_F(AboutBox, IconChordCutsTheCopyrightTo255Characters) {
  auto about = MakeAbout();
  const QString copyright = QString(300, QChar('c'));
  about->SetCopyright(copyright.toStdString());
  Show(*about, [&](TKvAboutBox& box) {
    const Qt::KeyboardModifiers chord = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    QTest::mousePress(box.Icon, Qt::RightButton, chord, QPoint(10, 10));
    EXPECT_EQ(box.Copyright->text(), "Kv was here!");
    EXPECT_TRUE(box.Copyright->toolTip().isEmpty()) << "the hidden text has no other text behind it";
    QTest::mouseRelease(box.Icon, Qt::RightButton, chord, QPoint(10, 10));
    // After the release the label may hold a shortened text. The tooltip then has the full one; an
    // empty tooltip means that the label itself shows all of it.
    const QString whole =
        box.Copyright->toolTip().isEmpty() ? box.Copyright->text() : box.Copyright->toolTip();
    EXPECT_EQ(whole, copyright.left(255));
    EXPECT_LE(box.Copyright->sizeHint().width(), box.Copyright->width());
  });
}

TEST_F(AboutBox, IconChordNeedsExactlyRightButtonShiftCtrlAlt) {
  auto about = MakeAbout();
  const QString copyright = "Copyright (c) 2024 The Twinsweep authors";
  struct Case {
    const char* Name;
    Qt::MouseButton Button;
    Qt::KeyboardModifiers Modifiers;
  };
  const Case cases[] = {
      {"without Shift", Qt::RightButton, Qt::ControlModifier | Qt::AltModifier},
      {"left button", Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier},
      {"no keys", Qt::RightButton, Qt::NoModifier},
  };
  Show(*about, [&](TKvAboutBox& box) {
    for (const Case& c : cases) {
      QTest::mousePress(box.Icon, c.Button, c.Modifiers, QPoint(10, 10));
      EXPECT_EQ(box.Copyright->text(), copyright) << c.Name;
      // Lets go of the button, so that the next case starts with none held.
      QTest::mouseRelease(box.Icon, c.Button, c.Modifiers, QPoint(10, 10));
    }
    // The right button while the middle one is held is not the chord.
    const Qt::KeyboardModifiers chord = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    // Built by hand because the state needed is one button going down while another is already
    // held: the first button argument is the one pressed, the second lists those down.
    QMouseEvent both(QEvent::MouseButtonPress, QPointF(10, 10), box.Icon->mapToGlobal(QPointF(10, 10)),
                     Qt::RightButton, Qt::RightButton | Qt::MiddleButton, chord);
    // sendEvent delivers at once, so the label can be checked on the next line.
    QApplication::sendEvent(box.Icon, &both);
    EXPECT_EQ(box.Copyright->text(), copyright);
    // The second press of a double click with the chord is not the chord either.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(10, 10), box.Icon->mapToGlobal(QPointF(10, 10)),
                      Qt::RightButton, Qt::RightButton, chord);
    QApplication::sendEvent(box.Icon, &twice);
    EXPECT_EQ(box.Copyright->text(), copyright);
  });
}

}  // namespace
