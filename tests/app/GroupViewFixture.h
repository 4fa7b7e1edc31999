#pragma once
// The group view's tests on the real window: choosing a name as a click would, the rows as
// the grid shows them, the Delete key, message boxes answered and recorded, and a remover
// whose action the test decides.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QHeaderView>
#include <QListView>
#include <functional>

#include "WindowFixture.h"
#include "dupes/GroupTable.h"
#include "dupes/Remover.h"
#include "qt/DBGrid.h"
#include "qt/Dialogs.h"

class GroupView : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    Hooks.Add(TScopedHook::Replace(
        MessageDlgHook(), [this](const std::string& AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons) {
          if (AType != mtConfirmation) {
            // A message about an outcome: one OK button.
            EXPECT_TRUE(AButtons == TMsgDlgButtons{mbOK});
            Shown.push_back({AMsg, AType});
            return mrOk;
          }
          Asked.push_back(AMsg);
          AskedDefault.push_back(MessageDlgDefaultButton());
          EXPECT_TRUE(AButtons == (TMsgDlgButtons{mbOK, mbCancel}));
          return Answer;
        }));
  }

  // Chooses a name in the list as a click would, and lets the comparison of the copies'
  // contents finish (AWait), so that what the window shows next does not depend on timing.
  void Choose(const std::string& AName, bool AWait = true) {
    for (int i = 0; i < Form->ListBoxItems()->Count(); ++i)
      if (Form->ListBoxItems()->Text(i) == AName) {
        Form->ListBox->setCurrentIndex(Form->ListBoxItems()->index(i));
        if (AWait) WaitForContent();
        Form->DBGrid2->Refresh();
        return;
      }
    FAIL() << "no name " << AName;
  }

  // Waits until the comparison of the shown copies has ended and its marks reached the grid.
  void WaitForContent() {
    const TContentComparison* c = Form->GroupTable().Comparison();
    if (!c) return;
    ASSERT_TRUE(QTest::qWaitFor([c] { return c->Done(); }, 10000)) << "the comparison did not end";
    QCoreApplication::processEvents();
    Form->GroupTable().UpdateContent();
  }

  // The grid's rows as "size|path|flag", read through the grid itself.
  std::vector<std::string> Rows() {
    TDBGrid* g = Form->DBGrid2;
    std::vector<std::string> rows;
    for (int r = 0; r < g->model()->rowCount(); ++r) {
      std::string row;
      for (int c : {0, 2, 3}) row += (c ? "|" : "") + g->CellText(g->ColumnField(c), r + 1);
      rows.push_back(row);
    }
    return rows;
  }

  // The row (from 1) showing APath, or 0.
  int RowOf(const std::string& APath) {
    const std::vector<std::string> rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find("|" + APath + "|") != std::string::npos) return static_cast<int>(i) + 1;
    return 0;
  }

  // A click on the grid's title of AColumn (the table's field order), as the mouse would.
  void ClickTitle(int AColumn) {
    QHeaderView* h = Form->DBGrid2->horizontalHeader();
    const QPoint at(h->sectionViewportPosition(AColumn) + h->sectionSize(AColumn) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    Form->DBGrid2->Refresh();
  }

  void PressDelete() {
    Form->DBGrid2->setFocus();
    QTest::keyClick(Form->DBGrid2, Qt::Key_Delete);
  }

  std::vector<std::string> Asked;  // confirmations
  std::vector<TMsgDlgBtn> AskedDefault;
  std::vector<std::pair<std::string, TMsgDlgType>> Shown;  // other message boxes
  TModalResult Answer = mrOk;
};

// A remover whose action a test decides (the lookup before it is the real one).
class TScriptedRemover : public TRemover {
 public:
  explicit TScriptedRemover(std::function<int()> AAct) : FAct(std::move(AAct)) {}
  TCleanupAction Action() const override { return caDelete; }

 protected:
  TActResult Act(const TFoundFile&, std::string_view) override {
    TActResult r;
    r.Error = FAct();
    return r;
  }

 private:
  std::function<int()> FAct;
};

inline bool SetImmutable(const std::string& APath, bool AOn) {
  int fd = open(APath.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = AOn ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}
