// Moving files to the trash: the trash a desktop's file manager lists, the information it
// needs to put a file back, and never a trash on another device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "ChildProcess.h"
#include "EnvVar.h"
#include "Seccomp.h"
#include "TempTree.h"
#include "WalkView.h"
#include "dupes/Remover.h"
#include "fscomp/FileIdentity.h"
#include "fscomp/Trash.h"

namespace {

// Looks the file up under the root by the identity it has at this moment, so the lookup should
// match, then moves what was found. ASSERT_* cannot be used in a function that returns a value, so
// a failed lookup is recorded and the move is still tried.
TTrashResult Trash(const std::string& ARoot, const std::string& APath) {
  const TFoundFile found = FindRecordedFile(RootOf(ARoot), APath, IdentityOf(APath));
  EXPECT_EQ(found.Status, TLookupStatus::lsMatch) << APath;
  return MoveFoundFileToTrash(found, APath);
}

// The .trashinfo of an entry: its decoded Path= and whether DeletionDate= is well formed.
struct TInfo {
  std::string Path;
  bool DateOk = false;
};
TInfo ReadInfo(const std::string& AInfoFile) {
  const std::string text = ReadText(AInfoFile);
  std::smatch m;
  TInfo r;
  static const std::regex form(
      "^\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n$");
  // regex_match has to cover the whole text: the header, Path= and DeletionDate= in this order,
  // each line ended by a newline, and nothing after them. Any other text gives the default TInfo,
  // with an empty Path.
  if (!std::regex_match(text, m, form)) return r;
  r.Path = TrashPercentDecode(m[1].str());
  r.DateOk = true;
  return r;
}

// A small tmpfs mounted for the test (needs root), unmounted on every exit path.
class TTempMount {
 public:
  explicit TTempMount(const std::string& AAt) : FAt(AAt) {
    std::filesystem::create_directories(AAt);
    FMounted = mount("twinsweep-test", AAt.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
    // Kept at once, before a later call can change errno. It has a meaning just when FMounted is
    // false, which is when the tests ask for Why().
    FError = errno;
  }
  ~TTempMount() {
    // MNT_DETACH takes the mount out of the tree even while something still holds it open, so a
    // test that stopped halfway does not leave it behind.
    if (FMounted) umount2(FAt.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return FMounted; }
  std::string Why() const { return std::string("cannot mount a tmpfs here: ") + std::strerror(FError); }

 private:
  std::string FAt;
  bool FMounted = false;
  int FError = 0;
};

class TrashTest : public ::testing::Test {
 protected:
  TTempTree Home, Tree;
  // Built after Home and destroyed before it, because members follow their order of declaration:
  // the variable needs Home's path, so Xdg must stay below Home.
  TEnvVar Xdg{"XDG_DATA_HOME", Home.Root()};
};

}  // namespace

TEST_F(TrashTest, AFileOnTheHomeFileSystemGoesToTheHomeTrashAndComesBackByItsInfo) {
  const std::string name = "caf\xe9 au lait #1%.txt";  // not UTF-8, spaces, characters to escape
  Tree.AddDir("sub dir");
  const std::string path = Tree / ("sub dir/" + name);
  WriteText(path, "content");
  const TTrashResult r = Trash(Tree.Root(), path);
  ASSERT_EQ(r.Error, 0) << r.Reason;
  EXPECT_EQ(r.TrashDir, Home / "Trash");
  EXPECT_EQ(r.EntryName, name);
  EXPECT_FALSE(Present(path));
  EXPECT_EQ(ReadText(Home / ("Trash/files/" + name)), "content");
  const TInfo info = ReadInfo(Home / ("Trash/info/" + name + ".trashinfo"));
  EXPECT_TRUE(info.DateOk);
  EXPECT_EQ(info.Path, path);
  // Encoded as a URI path: no byte outside the unreserved set is left as it is.
  EXPECT_EQ(TrashPercentEncode("/a b/caf\xe9%.txt"), "/a%20b/caf%E9%25.txt");
  // What a file manager does to restore it.
  ASSERT_EQ(rename((Home / ("Trash/files/" + name)).c_str(), info.Path.c_str()), 0);
  EXPECT_EQ(ReadText(path), "content");
}

TEST_F(TrashTest, TwoFilesOfTheSameNameGetDistinctEntries) {
  Tree.Add({{"1/"}, {"2/"}});
  WriteText(Tree / "1/report.tar.gz", "one");
  WriteText(Tree / "2/report.tar.gz", "two");
  const TTrashResult first = Trash(Tree.Root(), Tree / "1/report.tar.gz");
  const TTrashResult second = Trash(Tree.Root(), Tree / "2/report.tar.gz");
  ASSERT_EQ(first.Error, 0) << first.Reason;
  ASSERT_EQ(second.Error, 0) << second.Reason;
  EXPECT_EQ(first.EntryName, "report.tar.gz");
  // The number goes in before the last extension: report.tar.gz becomes report.tar.2.gz. The name
  // x further down has no extension and becomes x.2.
  EXPECT_EQ(second.EntryName, "report.tar.2.gz");
  EXPECT_EQ(ReadText(Home / "Trash/files/report.tar.gz"), "one");
  EXPECT_EQ(ReadText(Home / "Trash/files/report.tar.2.gz"), "two");
  // The information file is named after the entry, but Path= keeps the original name without the
  // number, so a restore brings back report.tar.gz.
  EXPECT_EQ(ReadInfo(Home / "Trash/info/report.tar.2.gz.trashinfo").Path, Tree / "2/report.tar.gz");
  // A name left in files/ without its information file is not overwritten either.
  WriteText(Home / "Trash/files/x", "orphan");
  WriteText(Tree / "x", "new");
  const TTrashResult third = Trash(Tree.Root(), Tree / "x");
  ASSERT_EQ(third.Error, 0) << third.Reason;
  EXPECT_EQ(third.EntryName, "x.2");
  EXPECT_EQ(ReadText(Home / "Trash/files/x"), "orphan");
  // The orphan must not gain an information file: it would then look like a file that can be
  // restored, to the path of another one.
  EXPECT_FALSE(Present(Home / "Trash/info/x.trashinfo"));
}

TEST_F(TrashTest, WhereRenameCannotRefuseToReplaceANameTakenInTheTrashIsStillNeverOverwritten) {
  // The file system of the trash refuses RENAME_NOREPLACE (EINVAL), or the kernel has no
  // renameat2 (ENOSYS): the move falls back to a hard link, which never replaces either.
  for (const int refusal : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(refusal);
    TTempTree home, tree;
    TEnvVar xdg("XDG_DATA_HOME", home.Root());
    home.Add({{"Trash/files/"}, {"Trash/info/"}});
    WriteText(home / "Trash/files/x", "orphan");
    WriteText(tree / "x", "new");
    WriteText(tree / "y", "free name");
    const TFileIdentity x = IdentityOf(tree / "x");
    // A seccomp filter cannot be taken off again, so it is set in a child process and the test
    // process keeps its renameat2. Index 4, counted from 0, is the flags argument of that call.
    const std::string got =
        InChildProcess([&] { return RefuseSystemCall(SYS_renameat2, refusal, 4, RENAME_NOREPLACE); },
                       [&] {
                         std::string r;
                         for (const char* name : {"x", "y"}) {
                           const TTrashResult t = Trash(tree.Root(), tree / name);
                           // The outcome comes back as one string, with the entry name or the
                           // reason for each file, so a failed move shows its reason in the
                           // comparison: x is taken and gives x.2, y is free and stays y.
                           r += t.Error ? t.Reason + ";" : t.EntryName + ";";
                         }
                         return r;
                       });
    EXPECT_EQ(got, "x.2;y;");
    EXPECT_EQ(ReadText(home / "Trash/files/x"), "orphan");
    EXPECT_FALSE(Present(home / "Trash/info/x.trashinfo"));
    EXPECT_EQ(IdentityOf(home / "Trash/files/x.2"), x);
    EXPECT_EQ(ReadInfo(home / "Trash/info/x.2.trashinfo").Path, tree / "x");
    EXPECT_EQ(ReadText(home / "Trash/files/y"), "free name");
    EXPECT_FALSE(Present(tree / "x"));
    EXPECT_FALSE(Present(tree / "y"));
  }
}

TEST_F(TrashTest, AFileSwappedAfterTheSearchIsNotTrashed) {
  WriteText(Tree / "f", "seen");
  const TFileIdentity seen = IdentityOf(Tree / "f");
  unlink((Tree / "f").c_str());
  // Same path and same length, four bytes, so neither the name nor the size gives the swap away.
  // What differs is the inode or, if its number is reused, the modification time.
  WriteText(Tree / "f", "new!");
  TFileRec rec;
  rec.FileSize = static_cast<uint64_t>(seen.Size);
  rec.Dev = seen.Dev;
  rec.Ino = seen.Ino;
  rec.MtimeNs = seen.MtimeNs;
  const std::string path = Tree / "f";
  rec.FullPath = path;
  TTrashRemover remover;
  const TRemoveResult r = remover.Remove(RootOf(Tree.Root()), rec);
  EXPECT_EQ(r.Outcome, roChanged);
  EXPECT_EQ(ReadText(path), "new!");
  EXPECT_FALSE(Present(Home / "Trash/files/f"));
  EXPECT_FALSE(Present(Home / "Trash/info/f.trashinfo"));
}

TEST_F(TrashTest, OnAnotherFileSystemTheTrashAtItsTopFolderIsUsedWhenItPassesTheChecks) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& ATop)> Prepare;
    // The 0 in the expected names is root's user id, since the mount needs root.
    const char* TrashDir;  // below the mount's top folder
  };
  const TCase cases[] = {
      {"no .Trash", [](const std::string&) {}, ".Trash-0"},
      {"a shared .Trash with the sticky bit",
       [](const std::string& T) {
         mkdir((T + "/.Trash").c_str(), 0777);
         // The mode given to mkdir is cut by the umask, so chmod sets the exact one, sticky bit
         // included.
         chmod((T + "/.Trash").c_str(), 01777);
       },
       ".Trash/0"},
      {"a .Trash without the sticky bit", [](const std::string& T) { mkdir((T + "/.Trash").c_str(), 0777); },
       ".Trash-0"},
      {"a .Trash that is a link to a sticky folder",
       [](const std::string& T) {
         mkdir((T + "/elsewhere").c_str(), 0777);
         chmod((T + "/elsewhere").c_str(), 01777);
         // The folder behind the link would pass the sticky check, so it is the link itself that
         // must rule this .Trash out.
         symlink("elsewhere", (T + "/.Trash").c_str());
       },
       ".Trash-0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempTree place;
    const std::string top = place / "mnt";
    // Declared after place, so the file system is unmounted before place is destroyed.
    TTempMount mount(top);
    if (!mount.Mounted()) GTEST_SKIP() << mount.Why();
    c.Prepare(top);
    mkdir((top + "/deep").c_str(), 0755);
    mkdir((top + "/deep/er").c_str(), 0755);
    const std::string path = top + "/deep/er/f.bin";
    WriteText(path, "on tmpfs");
    const TTrashResult r = Trash(top, path);
    ASSERT_EQ(r.Error, 0) << r.Reason;
    EXPECT_EQ(r.TrashDir, top + "/" + c.TrashDir);
    EXPECT_EQ(ReadText(top + "/" + c.TrashDir + "/files/f.bin"), "on tmpfs");
    EXPECT_EQ(ReadInfo(top + "/" + c.TrashDir + "/info/f.bin.trashinfo").Path, path);
    struct stat st;
    ASSERT_EQ(stat((top + "/" + c.TrashDir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(Present(Home / "Trash/files/f.bin")) << "never across devices";
    if (Present(top + "/elsewhere")) {
      EXPECT_TRUE(std::filesystem::is_empty(top + "/elsewhere"));
    }
  }
}

TEST_F(TrashTest, WithoutAUsableTrashOnItsDeviceAFileStaysWhereItIs) {
  TTempTree place;
  const std::string top = place / "mnt";
  TTempMount mount(top);
  if (!mount.Mounted()) GTEST_SKIP() << mount.Why();
  // A plain file holds the name .Trash-0 and there is no .Trash, so neither place for a trash on
  // this mount can be used.
  WriteText(top + "/.Trash-0", "a file where the trash folder would be");
  WriteText(top + "/f", "stays");
  const TTrashResult r = Trash(top, top + "/f");
  EXPECT_NE(r.Error, 0);
  EXPECT_NE(r.Reason.find("never copied"), std::string::npos) << r.Reason;
  EXPECT_EQ(ReadText(top + "/f"), "stays");
  // Home's trash would work but lies on another device, so the file must stay put instead of being
  // copied there.
  EXPECT_FALSE(Present(Home / "Trash/files/f"));
}
