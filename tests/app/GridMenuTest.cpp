// The grid's context menu and how the grid reads at the window's default size.
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <filesystem>
#include <fstream>
#include <set>

#include "EnvVar.h"
#include "GroupViewFixture.h"
#include "db/Field.h"
#include "memtab/MemTab.h"
#include "rtl/SysUtils.h"

namespace {

QStringList VisibleActions(QMenu* AMenu) {
  QStringList r;
  for (QAction* a : AMenu->actions())
    if (a->isVisible() && !a->isSeparator()) r << a->text();
  return r;
}

// WCAG contrast ratio of two colours.
double Contrast(const QColor& A, const QColor& B) {
  auto lum = [](const QColor& c) {
    auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
  };
  const double a = lum(A), b = lum(B);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace

TEST_F(GroupView, TheContextMenuOffersWhatSuitsTheRowAndActsOnIt) {
  TTempTree t, data;
  TEnvVar xdg("XDG_DATA_HOME", data.Root());
  const std::string name = "caf\xe9 au lait.zip";  // not UTF-8, with spaces
  t.Add({{name, 1}, {"1/" + name, 2}, {"1/2/" + name, 3}});
  Search(t.Root());
  std::remove((t / ("1/" + name)).c_str());
  Choose("CAF\xe9 AU LAIT.ZIP");
  const QStringList all{"Move to &Trash", "&Delete\u2026\tDel", "&Open Containing Folder", "&Copy Path",
                        "&Mark or Unmark Selected\tSpace"};

  // The right button on the third row chooses it and opens the menu there.
  QWidget* viewport = Form->DBGrid2->viewport();
  const QPoint at = Form->DBGrid2->visualRect(Form->DBGrid2->model()->index(2, 2)).center();
  QTest::mousePress(viewport, Qt::RightButton, {}, at);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QApplication::sendEvent(viewport, &click);
  EXPECT_EQ(Form->MemTab2()->RecNo(), 3);
  EXPECT_TRUE(Form->GridMenu->isVisible());
  EXPECT_EQ(VisibleActions(Form->GridMenu), all);
  Form->GridMenu->hide();

  // The Menu key on a grey row: only what does not remove.
  Form->MemTab2()->SetRecNo(2);
  Form->DBGrid2->setFocus();
  QTest::keyClick(Form->DBGrid2, Qt::Key_Menu);
  EXPECT_TRUE(Form->GridMenu->isVisible());
  EXPECT_EQ(VisibleActions(Form->GridMenu), (QStringList{"&Open Containing Folder", "&Copy Path"}));
  std::string opened;
  Form->SetFolderOpener([&](const std::string& AFolder) { opened = AFolder; });
  Form->ActOpenFolder->trigger();
  EXPECT_EQ(opened, t / "1");
  Form->ActCopyPath->trigger();
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(copied);
  const std::string path = t / ("1/" + name);
  EXPECT_EQ(copied->data("application/octet-stream").toStdString(), path);
  EXPECT_EQ(copied->data("text/uri-list").toStdString(),
            "file://" + QByteArray::fromStdString(path).toPercentEncoding("/").toStdString() + "\r\n");
  EXPECT_EQ(QUrl::fromEncoded(copied->data("text/uri-list").trimmed()).toLocalFile().toUtf8().size() > 0,
            true);
  Form->GridMenu->hide();

  // Delete… asks as the Delete key does.
  Form->MemTab2()->SetRecNo(3);
  Answer = mrCancel;
  Form->ActDelete->trigger();
  EXPECT_EQ(Asked,
            std::vector<std::string>{"\tDelete file?\n\n" + DisplayPath(t / name) +
                                     "\n\nNo other copy found by the search holds the same contents."});

  // Ctrl+Backspace moves it to the trash at once (the trash gives it back), marks it, and
  // sounds the completion beep.
  Beeps.clear();
  Form->DBGrid2->setFocus();
  QTest::keyClick(Form->DBGrid2, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_FALSE(FileExists(t / name));
  EXPECT_TRUE(FileExists(data / ("Trash/files/" + name)));
  EXPECT_EQ(Beeps, (std::vector<std::pair<unsigned, unsigned>>{{500, 50}}));
  EXPECT_EQ(Asked.size(), 1u);
  Form->DBGrid2->Refresh();
  EXPECT_EQ(Rows()[2], "1|" + t / name + "|D");
}

TEST_F(GroupView, AtTheDefaultSizeAllColumnsFitAndASelectedGreyRowStaysReadable) {
  ASSERT_EQ(Form->size(), QSize(675, 460));
  TTempTree t;
  const std::string deep = std::string(60, 'x') + "/" + std::string(60, 'y') + "/" + std::string(60, 'z');
  t.Add({{"a.zip", 123456789}, {deep + "/a.zip", 1}});
  Search(t.Root());
  std::remove((t / (deep + "/a.zip")).c_str());
  Choose("A.ZIP");
  QApplication::processEvents();

  // Every column inside the grid, the path taking what the others leave.
  QHeaderView* header = Form->DBGrid2->horizontalHeader();
  const int width = Form->DBGrid2->viewport()->width();
  int sum = 0;
  ASSERT_EQ(header->count(), 7);  // the five fields, the mark and why
  for (int c = 0; c < 7; ++c) {
    EXPECT_GE(header->sectionViewportPosition(c), 0) << c;
    EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), width) << c;
    sum += header->sectionSize(c);
  }
  EXPECT_EQ(sum, width);
  EXPECT_GT(header->sectionSize(2), width / 3);
  // The size and the time are not cut.
  const QFontMetrics fm(Form->DBGrid2->font());
  EXPECT_GT(header->sectionSize(0), fm.horizontalAdvance("123456789") + 4);
  EXPECT_GT(header->sectionSize(1), fm.horizontalAdvance(QString::fromStdString(
                                        Form->DBGrid2->CellText(Form->DBGrid2->ColumnField(1), 1))) +
                                        4);
  // A path cut in the grid is whole in its tooltip.
  EXPECT_EQ(Form->DBGrid2->model()->index(0, 2).data(Qt::ToolTipRole).toString().toStdString(),
            t / (deep + "/a.zip"));

  // The grey row selected: grey text on a light selection colour, readable.
  TColor font = 0, brush = 0;
  auto draw = Form->DBGrid2->OnDrawDataCell;
  Form->DBGrid2->OnDrawDataCell = [&](TObject* s, const TRect& r, TField* f, TGridDrawState st) {
    draw(s, r, f, st);
    if (Form->MemTab2Flag()->AsString() == "D" && st.Contains(gdSelected)) {
      font = Form->DBGrid2->Canvas().Font.Color;
      brush = Form->DBGrid2->Canvas().Brush.Color;
    }
  };
  Form->MemTab2()->SetRecNo(1);
  Form->DBGrid2->Refresh();
  Form->DBGrid2->grab();
  EXPECT_EQ(font, clGray);
  ASSERT_NE(brush, clWindow);
  const QColor grey = ToQColor(clGray, {}), light = ToQColor(brush, {});
  const QColor highlight = Form->DBGrid2->palette().color(QPalette::Highlight);
  EXPECT_GT(Contrast(grey, light), Contrast(grey, highlight));
  EXPECT_GE(Contrast(grey, light), 2.5);
}

// Copy Path puts a name a terminal cannot carry as text in the plain text quoted as GNU ls
// quotes it for a shell; the URI list and the raw bytes keep the exact bytes.
TEST_F(GroupView, CopyPathQuotesANameThatIsNotUtf8ForAShell) {
  TTempTree t;
  const struct {
    std::string Name, Text;  // Text: the plain text after the folder, "" for the path as it is
  } cases[] = {{"bad\377 name.txt", "/bad'$'\\377'' name.txt'"},
               {"new\nline.txt", "/new'$'\\n''line.txt'"},
               {"caf\xc3\xa9 au lait.txt", ""}};
  for (const auto& c : cases) t.Add({{"1/" + c.Name, 1}, {"2/" + c.Name, 1}});
  Search(t.Root());
  for (const auto& c : cases) {
    Choose(UpperCase(c.Name));
    Form->MemTab2()->SetRecNo(1);
    Form->ActCopyPath->trigger();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    const std::string path = Form->DBGrid2->CellText(Form->DBGrid2->ColumnField(2), 1);
    ASSERT_EQ(ExtractFileName(path), c.Name);
    const std::string text = c.Text.empty() ? path : "'" + path.substr(0, path.rfind('/')) + c.Text;
    EXPECT_EQ(copied->text().toStdString(), text) << c.Name;
    EXPECT_EQ(copied->data("application/octet-stream").toStdString(), path);
    EXPECT_EQ(copied->data("text/uri-list").toStdString(),
              "file://" + QByteArray::fromStdString(path).toPercentEncoding("/").toStdString() + "\r\n");
  }
}

// Open Containing Folder says why nothing opens: no opener installed (at once), or the
// opener finds no file manager (when it ends, with what it said).
TEST_F(GroupView, OpenContainingFolderWithoutAFileManagerSaysSo) {
  TTempTree t, bin;
  t.Add({{"1/a.txt", 1}, {"2/a.txt", 1}});
  bin.AddDir("none");
  bin.AddDir("failing");
  {
    std::ofstream script(bin / "failing/xdg-open");
    script << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
  }
  std::filesystem::permissions(bin / "failing/xdg-open", std::filesystem::perms::owner_all);
  Search(t.Root());
  Choose("A.TXT");
  const struct {
    const char* Path;
    const char* Says;
  } cases[] = {{"none", "No program to open folders is installed"}, {"failing", "no method available"}};
  for (const auto& c : cases) {
    TEnvVar path("PATH", bin / c.Path);
    Shown.clear();
    Form->MemTab2()->SetRecNo(1);
    Form->ActOpenFolder->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Shown.empty(); }, 5000)) << c.Path;
    EXPECT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].second, mtError);
    const std::string folder = ExtractFilePath(Form->DBGrid2->CellText(Form->DBGrid2->ColumnField(2), 1));
    EXPECT_EQ(
        Shown[0].first.rfind(
            "Cannot open the folder\n\n" + DisplayPath(folder.substr(0, folder.size() - 1)) + "\n\n", 0),
        0u)
        << Shown[0].first;
    EXPECT_NE(Shown[0].first.find(c.Says), std::string::npos) << Shown[0].first;
  }
}

// A long path keeps in view what tells its copies apart (here the folder after the ones they
// share, with a long tail of folders alike after it), whole in the tooltip.
TEST_F(GroupView, ThePathColumnKeepsThePartThatDiffersInView) {
  ASSERT_EQ(Form->size(), QSize(675, 460));
  TTempTree t;
  const std::string shared = std::string(60, 's') + "/", tail = "/" + std::string(60, 't') + "/a.zip";
  t.Add({{shared + "one" + tail, 1}, {shared + "two" + tail, 1}});
  Search(t.Root());
  Choose("A.ZIP");
  QApplication::processEvents();
  TDBGrid* g = Form->DBGrid2;
  std::set<std::string> shown;
  for (int row = 0; row < 2; ++row) {
    const QString text = g->ShownCellText(row, 2);
    EXPECT_LE(g->fontMetrics().horizontalAdvance(text), g->columnWidth(2)) << "the text is shortened";
    for (const char* differing : {"one/", "two/"})
      if (text.contains(differing)) shown.insert(differing);
    const std::string whole = g->model()->index(row, 2).data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_TRUE(whole == t / (shared + "one" + tail) || whole == t / (shared + "two" + tail)) << whole;
  }
  EXPECT_EQ(shown, (std::set<std::string>{"one/", "two/"}));
}
