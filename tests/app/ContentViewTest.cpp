// The group view's Content column and the confirmation's word on unique contents, on the
// real window with real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "GroupViewFixture.h"
#include "dupes/GroupTable.h"
#include "rtl/SysUtils.h"

namespace {

void Write(const std::string& APath, const std::string& ABytes) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << APath;
  ASSERT_EQ(write(fd, ABytes.data(), ABytes.size()), static_cast<ssize_t>(ABytes.size()));
  close(fd);
}

const std::string Unique = "\n\nNo other copy found by the search holds the same contents.";
const std::string NotYet = "\n\nIt is not known yet whether another copy holds the same contents.";

}  // namespace

class ContentView : public GroupView {
 protected:
  // The Content column of every row, by the row's path, read through the grid.
  std::map<std::string, std::string> Contents() {
    TDBGrid* g = Form->DBGrid2;
    std::map<std::string, std::string> r;
    for (int row = 1; row <= g->model()->rowCount(); ++row)
      r[g->CellText(g->ColumnField(2), row)] = g->CellText(g->ColumnField(4), row);
    return r;
  }

  // The path of the first row.
  std::string FirstPath() { return Form->DBGrid2->CellText(Form->DBGrid2->ColumnField(2), 1); }

  // Asks to delete the copy at APath (and cancels).
  void AskToDelete(const std::string& APath) {
    const int row = RowOf(APath);
    ASSERT_GT(row, 0) << APath;
    Form->MemTab2()->SetRecNo(row);
    Answer = mrCancel;
    PressDelete();
  }
};

TEST_F(ContentView, LettersTellWhichCopiesHoldTheSameBytesAndTheConfirmationWarnsAboutUniqueOnes) {
  TTempTree t;
  const std::string same = std::string(10000, 'x') + "tail";
  std::string other = same;
  other[5000] = 'y';
  Write(t / "a/r.zip", same);  // the same bytes as b
  Write(t / "b/r.zip", same);
  Write(t / "c/r.zip", other);    // the same size, other bytes
  Write(t / "d/r.zip", "short");  // another size
  Write(t / "e/r.zip", same);     // cannot be read
  Write(t / "f/r.zip", same);     // a FIFO after the search
  Search(t.Root());
  ASSERT_EQ(unlink((t / "f/r.zip").c_str()), 0);
  ASSERT_EQ(mkfifo((t / "f/r.zip").c_str(), 0644), 0);
  // Root reads every file: the refusal is injected where the comparison reads.
  const std::string refused = t / "e/r.zip";
  TContentOptions options;
  options.BeforeRead = [refused](const std::string& APath, uint64_t, size_t) {
    return APath == refused ? EACCES : 0;
  };
  Form->SetContentOptions(options);
  Choose("R.ZIP");

  std::map<std::string, std::string> got = Contents();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[t / "e/r.zip"], "?");
  EXPECT_EQ(got[t / "f/r.zip"], "?");
  EXPECT_EQ(got[t / "a/r.zip"], got[t / "b/r.zip"]);
  const std::set<std::string> letters{got[t / "a/r.zip"], got[t / "c/r.zip"], got[t / "d/r.zip"]};
  EXPECT_EQ(letters, (std::set<std::string>{"A", "B", "C"}));
  // The first row's copy has the first letter: letters follow the rows.
  if (got[FirstPath()] != "?") {
    EXPECT_EQ(got[FirstPath()], "A");
  }

  // Shared contents: the usual question. Unique contents, of the same size or another one:
  // the warning, and Cancel is the default.
  AskToDelete(t / "a/r.zip");
  AskToDelete(t / "c/r.zip");
  AskToDelete(t / "d/r.zip");
  EXPECT_EQ(Asked, (std::vector<std::string>{"\tDelete file?\n\n" + t / "a/r.zip",
                                             "\tDelete file?\n\n" + t / "c/r.zip" + Unique,
                                             "\tDelete file?\n\n" + t / "d/r.zip" + Unique}));
  EXPECT_EQ(AskedDefault, (std::vector<TMsgDlgBtn>{mbOK, mbCancel, mbCancel}));

  // a goes: its mark goes with it, b keeps its letter and is now the only copy of its bytes.
  const std::string letter = got[t / "a/r.zip"];
  Form->MemTab2()->SetRecNo(RowOf(t / "a/r.zip"));
  Answer = mrOk;
  PressDelete();
  ASSERT_FALSE(FileExists(t / "a/r.zip"));
  Form->DBGrid2->Refresh();
  got = Contents();
  EXPECT_EQ(got[t / "a/r.zip"], "");
  EXPECT_EQ(got[t / "b/r.zip"], letter);
  AskToDelete(t / "b/r.zip");
  EXPECT_EQ(Asked.back(), "\tDelete file?\n\n" + t / "b/r.zip" + Unique);
  EXPECT_EQ(AskedDefault.back(), mbCancel);
}

TEST_F(ContentView, ChoosingAnotherNameASearchOrClosingStopsTheReadsAtOnce) {
  TTempTree t;
  const std::string big(1 << 20, 'z');
  Write(t / "big.iso", big);
  Write(t / "1/big.iso", big);
  Write(t / "small.zip", "abc");
  Write(t / "1/small.zip", "abd");
  Search(t.Root());
  // Reads of 4 KiB, each a little slow: comparing the big copies takes seconds.
  std::atomic<int> bigReads{0};
  TContentOptions options;
  options.ReadBytes = 4096;
  options.BeforeRead = [&](const std::string& APath, uint64_t, size_t) {
    if (APath.find("big.iso") == std::string::npos) return 0;
    ++bigReads;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  };
  Form->SetContentOptions(options);
  auto readsGoOn = [&] {
    const int before = bigReads;
    return QTest::qWaitFor([&] { return bigReads > before + 2; }, 5000);
  };
  auto readsStopped = [&] {
    const int before = bigReads;
    QTest::qWait(100);
    return bigReads == before;
  };

  Choose("BIG.ISO", false);
  ASSERT_TRUE(readsGoOn());
  // Still comparing: the confirmation cannot tell yet.
  AskToDelete(t / "1/big.iso");
  EXPECT_EQ(Asked.back(), "\tDelete file?\n\n" + t / "1/big.iso" + NotYet);
  // Not compared yet: "…", or "…N%" once the comparison has read part of it.
  EXPECT_TRUE(Form->DBGrid2->CellText(Form->MemTab2Content(), 1).starts_with("\u2026"))
      << Form->DBGrid2->CellText(Form->MemTab2Content(), 1);

  Choose("SMALL.ZIP");
  EXPECT_TRUE(readsStopped());
  const std::string other = FirstPath() == t / "small.zip" ? t / "1/small.zip" : t / "small.zip";
  EXPECT_EQ(Contents(), (std::map<std::string, std::string>{{FirstPath(), "A"}, {other, "B"}}));

  Choose("BIG.ISO", false);
  ASSERT_TRUE(readsGoOn());
  Search(t.Root());
  EXPECT_TRUE(readsStopped());

  Choose("BIG.ISO", false);
  ASSERT_TRUE(readsGoOn());
  Form->close();
  EXPECT_TRUE(readsStopped());
}

// A long comparison says how far each copy has been read instead of a bare "…".
TEST_F(ContentView, ALongComparisonShowsHowFarEachCopyIsRead) {
  TTempTree t;
  const std::string bytes(4 << 20, 'x');
  Write(t / "a/big.bin", bytes);
  Write(t / "b/big.bin", bytes);
  std::atomic<bool> release{false};
  TContentOptions options;
  options.ReadBytes = 256 << 10;
  // Reads of the middle stop half-way until the test has looked (the last block, read
  // first, passes).
  options.BeforeRead = [&](const std::string&, uint64_t AOffset, size_t ALength) {
    while (AOffset >= (2u << 20) && AOffset + ALength < bytes.size() && !release)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
  };
  Form->SetContentOptions(options);
  Search(t.Root());
  Choose("BIG.BIN", false);
  std::string shown;
  const bool progressed = QTest::qWaitFor(
      [&] {
        for (const auto& [path, mark] : Contents())
          if (mark.size() > 3 && mark.rfind("\u2026", 0) == 0 && mark.back() == '%') shown = mark;
        return !shown.empty();
      },
      5000);
  release = true;
  EXPECT_TRUE(progressed) << "the Content column shows no progress";
  const int percent = progressed ? std::stoi(shown.substr(3, shown.size() - 4)) : -1;
  EXPECT_GT(percent, 0) << shown;
  EXPECT_LT(percent, 100) << shown;
  WaitForContent();
  EXPECT_EQ(Contents(), (std::map<std::string, std::string>{{t / "a/big.bin", "A"}, {t / "b/big.bin", "A"}}));
}

// Sorted rows keep what their copies' contents are: the letters, the confirmation's word on
// unique contents, and, after a copy is deleted, which copies are left unique.
TEST_F(ContentView, SortedRowsKeepTheirCopiesContents) {
  TTempTree t;
  const std::string same = std::string(10000, 'x') + "tail";
  std::string other = same;
  other[5000] = 'y';
  Write(t / "a/r.zip", same);
  Write(t / "b/r.zip", same);
  Write(t / "c/r.zip", other);
  Write(t / "d/r.zip", "short");
  Search(t.Root());
  Choose("R.ZIP");
  const std::map<std::string, std::string> letters = Contents();
  ClickTitle(2);
  ClickTitle(2);  // by path, descending
  ASSERT_EQ(FirstPath(), t / "d/r.zip");
  EXPECT_EQ(Contents(), letters);
  AskToDelete(t / "c/r.zip");
  AskToDelete(t / "a/r.zip");
  ASSERT_EQ(Asked.size(), 2u);
  EXPECT_TRUE(Asked[0].ends_with(Unique)) << Asked[0];
  EXPECT_FALSE(Asked[1].ends_with(Unique)) << Asked[1];
  // a goes: b holds its bytes alone now.
  const int row = RowOf(t / "a/r.zip");
  Form->MemTab2()->SetRecNo(row);
  Answer = mrOk;
  PressDelete();
  ASSERT_FALSE(Present(t / "a/r.zip"));
  Form->DBGrid2->Refresh();
  AskToDelete(t / "b/r.zip");
  AskToDelete(t / "c/r.zip");
  ASSERT_EQ(Asked.size(), 5u);
  EXPECT_TRUE(Asked[3].ends_with(Unique)) << Asked[3];
  EXPECT_TRUE(Asked[4].ends_with(Unique)) << Asked[4];
  EXPECT_EQ(Contents()[t / "a/r.zip"], "");
}
