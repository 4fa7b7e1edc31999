// The report of a batch as a box of its own: the files not removed as a list with columns,
// one explanation per kind of outcome, and Enter and Escape closing it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "app/BatchReportDialog.h"

namespace {

TBatchFileResult FileResult(TRemoveOutcome AOutcome, const std::string& APath,
                            const std::string& AReason = {}) {
  TBatchFileResult r;
  r.Outcome = AOutcome;
  r.Action = caTrash;
  r.FullPath = APath;
  r.Reason = AReason;
  return r;
}

// The counts are set by hand and agree with the list: 2 changed, 1 refused and 1 vanished make the
// 4 rows. The 5 removed files are counted but not listed.
TBatchReport Report() {
  TBatchReport r;
  r.Action = caTrash;
  r.Removed = 5;
  r.Changed = 2;
  r.Refused = 1;
  r.Vanished = 1;
  r.NotRemoved = {FileResult(roChanged, "/t/a/one.jpg"), FileResult(roChanged, "/t/b/two.jpg"),
                  FileResult(roRefused, "/t/c/three.jpg", "Permission denied"),
                  FileResult(roVanished, "/t/d/four.jpg")};
  return r;
}

// The row must exist, since the item is used unchecked; callers first assert the number of rows.
std::vector<std::string> Row(QTreeWidget* AFiles, int ARow) {
  std::vector<std::string> r;
  for (int c = 0; c < AFiles->columnCount(); ++c)
    r.push_back(AFiles->topLevelItem(ARow)->text(c).toStdString());
  return r;
}

}  // namespace

TEST(BatchReportDialog, ListsEachFileWithWhatHappenedAndWhyAndExplainsEachKindOnce) {
  TBatchReportDialog d(nullptr, "Moved to the trash: 5 copies (70 bytes).", Report(), mtWarning);
  // This dialog is never shown, so isVisible() would be false throughout. isVisibleTo asks whether
  // the part would appear if the dialog did.
  EXPECT_FALSE(d.Details->isVisibleTo(&d));
  ASSERT_NE(d.DetailsButton, nullptr);
  d.DetailsButton->click();
  EXPECT_TRUE(d.Details->isVisibleTo(&d));
  QTreeWidgetItem* header = d.Files->headerItem();
  EXPECT_EQ(header->text(0), "Path");
  EXPECT_EQ(header->text(1), "What happened");
  EXPECT_EQ(header->text(2), "Reason");
  // Must stop the test on a mismatch, because Row reads items up to index 3.
  ASSERT_EQ(d.Files->topLevelItemCount(), 4);
  EXPECT_EQ(Row(d.Files, 0),
            (std::vector<std::string>{"/t/a/one.jpg", "changed since the search, left alone", ""}));
  EXPECT_EQ(Row(d.Files, 2), (std::vector<std::string>{"/t/c/three.jpg", "refused", "Permission denied"}));
  EXPECT_EQ(Row(d.Files, 3), (std::vector<std::string>{"/t/d/four.jpg", "vanished", ""}));
  const QString text = d.Explanations->text();
  // Two files changed, yet their headline appears once: the explanations go by kind of outcome,
  // not by file.
  EXPECT_EQ(text.count(QString::fromStdString(Headline(roChanged, caTrash))), 1) << text.toStdString();
  EXPECT_EQ(text.count("could not be moved to the trash"), 1) << text.toStdString();
  EXPECT_EQ(text.count("counts as gone"), 1) << text.toStdString();
  // A box with every file removed has no details to show.
  TBatchReport all;
  all.Removed = 3;
  TBatchReportDialog plain(nullptr, "Moved to the trash: 3 copies (30 bytes).", all, mtInformation);
  // With nothing in NotRemoved the button is not made at all, so code that uses it has to check
  // for null.
  EXPECT_EQ(plain.DetailsButton, nullptr);
}

TEST(BatchReportDialog, EnterAndEscapeCloseTheBoxWithTheDetailsShown) {
  // Qt has two codes for Enter: Key_Return is the main key, Key_Enter the one on the keypad. Both
  // must work.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    TBatchReportDialog d(nullptr, "Moved to the trash: 5 copies (70 bytes).", Report(), mtWarning);
    d.show();
    d.activateWindow();
    // A widget gets the keyboard focus only in an active window, so the focus check below depends
    // on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.SetDetailsShown(true);
    ASSERT_TRUE(d.Files->hasFocus());  // the list has the focus, and Enter still closes
    // Sent to the list and not to the dialog, so the test fails if the list keeps the key for
    // itself.
    QTest::keyClick(d.Files, key);
    EXPECT_FALSE(d.isVisible()) << key;
    // Both Enter keys accept the dialog and Escape rejects it, so a caller can tell them apart.
    EXPECT_EQ(d.result(), key == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted) << key;
  }
}
