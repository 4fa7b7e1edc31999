// The main window's search by contents: the choice on the top bar, the grouping after the
// walk on a worker thread with its progress, and the groups in the list and the grid, with
// what marks, keep rules and deletion need to know of them.
//
// A group's records stay the search's (TFileList): marks, gone flags and the batch work on
// them as by name. The paths of one file (hard links) are one copy: marking any of them
// marks them all, so the file goes whole or not at all, and the guard counts files.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "app/NameListModel.h"
#include "app/Unit1.h"
#include "dupes/GroupTable.h"
#include "qt/Guarded.h"
#include "qt/Text.h"
#include "rtl/Hooks.h"

namespace {

QString SecondsText(double ASeconds) {
  if (ASeconds < 0) return {};
  if (ASeconds < 90) return QString("about %1 s left").arg(std::max(1, static_cast<int>(ASeconds + 0.5)));
  return QString("about %1 min left").arg(static_cast<int>(ASeconds / 60 + 0.5));
}

// The entry of ARecord in Records, or Records.size().
size_t EntryOf(const TCopyGroup& AGroup, size_t ARecord) {
  const auto it = std::find(AGroup.Records.begin(), AGroup.Records.end(), ARecord);
  return static_cast<size_t>(it - AGroup.Records.begin());
}

}  // namespace

// ---- The choice on the top bar ----------------------------------------------------------

void TForm1::CreateMatchBar(QVBoxLayout* ALayout) {
  // A row under the top bar, so every control of the bar keeps its place: the way copies
  // are matched, and while a search by contents runs, its progress.
  MatchBar = new QWidget(this);
  MatchBar->setObjectName("MatchBar");
  MatchBar->setFixedHeight(23);
  auto* row = new QHBoxLayout(MatchBar);
  row->setContentsMargins(2, 0, 4, 2);
  row->setSpacing(4);
  MatchLabel = new QLabel("&4 Match:", MatchBar);
  MatchLabel->setObjectName("MatchLabel");
  Match = new QComboBox(MatchBar);
  Match->setObjectName("Match");
  Match->addItem("by name");
  Match->addItem("by contents");
  Match->setToolTip(
      "By name: copies share a file name (the sizes and times as checked). By contents: copies hold the "
      "same bytes, whatever their names.");
  Match->setFocusPolicy(Qt::ClickFocus);
  MatchLabel->setBuddy(Match);
  MatchLabel->setToolTip(Match->toolTip());
  ContentBar = new QProgressBar(MatchBar);
  ContentBar->setObjectName("ContentBar");
  ContentBar->setFixedWidth(140);
  ContentBar->setTextVisible(false);
  ContentBar->hide();
  ContentLabel = new QLabel(MatchBar);
  ContentLabel->setObjectName("ContentLabel");
  ContentLabel->setStyleSheet("QLabel { color: maroon; }");
  ContentLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(MatchLabel);
  row->addWidget(Match);
  row->addWidget(ContentBar);
  row->addWidget(ContentLabel, 1);
  ALayout->addWidget(MatchBar);
  connect(Match, &QComboBox::currentIndexChanged, this, [this] { MatchChange(); });
  FContentTimer = new QTimer(this);
  FContentTimer->setInterval(100);
  connect(FContentTimer, &QTimer::timeout, this, [this] { StepContentProgress(); });
}

bool TForm1::MatchByContent() const { return Match && Match->currentIndex() == 1; }

void TForm1::MatchChange() {
  // Contents imply the size: the box shows it checked and cannot be changed meanwhile; the
  // search by name gets its own choice back (and that is what is kept in the settings).
  if (MatchByContent()) {
    if (CSize->isEnabled()) FSizeByName = CSize->isChecked();
    CSize->setChecked(true);
    CSize->setEnabled(false);
    CSize->setToolTip("Check Size: copies by contents always have the same size");
    return;
  }
  if (CSize->isEnabled()) return;
  CSize->setChecked(FSizeByName);
  CSize->setEnabled(true);
  CSize->setToolTip("Check Size");
}

void TForm1::BeginSearch() {
  // The mode of this search, fixed until it ends; the last result goes as a new search does.
  FByContent = MatchByContent();
  FFileList.SetKeepCtimes(FByContent);  // spares the search by contents a status per file
  FContentGroups = TGroupSet{};
  FLinkRecords.clear();
  FShownGroup.reset();
  FNames->SetGroups(FByContent);
  ShowListWords();
  Match->setEnabled(false);
  ContentLabel->clear();
  ContentLabel->setToolTip(QString());
}

QString TForm1::ListWord() const { return FByContent ? "Groups" : "Names"; }

QString TForm1::MinCopiesText(size_t AMinCopies) const {
  const QString text = "Only " + ListWord() + " with at &Least\u2026 Copies";
  return AMinCopies > 2 ? text + QString(" (%1)").arg(AMinCopies) : text;
}

void TForm1::ShowListWords() {
  // By name the texts stay the described program's own.
  const QString list = ListWord();
  OrderMenu->setTitle("&Order " + list);
  // By contents the groups come largest first: the order found is no order of names.
  ActOrderByName->setText(FByContent ? "As &Found (Largest Groups First)" : "By &Name");
  ActOnlyToFree->setText("Only " + list + " with Space to &Free");
  ActMinCopies->setText(MinCopiesText(FNames->MinCopies()));
  Label1->setToolTip(
      list +
      " listed / files recorded. Entries whose names begin with a dot (hidden files and folders) "
      "are not searched.");
  NameNote->setToolTip("Clean Up > Order " + list + " and Only " + list +
                       " with\u2026 choose what the list shows");
}

// ---- The search by contents -------------------------------------------------------------

void TForm1::StartContentSearch() {
  FContentSearching = true;
  FStopWork = false;
  Run->setEnabled(false);
  auto state = std::make_shared<TContentSearchState>();
  FContentState = state;
  TContentSearchOptions options = FContentSearchOptions;
  options.CheckTime = CDate->isChecked();
  // Both are called on the worker: they only hand over, the timer shows.
  options.OnProgress = [state](const TContentSearchProgress& AProgress) {
    const std::lock_guard lock(state->Lock);
    state->Progress = AProgress;
    state->Fresh = true;
  };
  options.OnWarning = [state](const std::string& AText) {
    const std::lock_guard lock(state->Lock);
    if (state->Warning.empty()) state->Warning = AText;
  };
  ContentBar->setRange(0, 0);
  ContentBar->show();
  ContentLabel->setText("Comparing contents: sizes\u2026");
  struct TResult {
    TGroupSet Groups;
    TContentSearchStats Stats;
    std::exception_ptr Error;
  };
  auto result = std::make_shared<TResult>();
  FContentTimer->start();
  StartWorker(
      [this, options = std::move(options), result] {
        try {
          result->Groups = GroupByContent(FFileList, options, FStopWork, &result->Stats);
        } catch (...) {
          result->Error = std::current_exception();
        }
      },
      [this, result] {
        ContentSearchDone(std::move(result->Groups), result->Stats);
        if (result->Error) std::rethrow_exception(result->Error);
      });
}

void TForm1::StepContentProgress() {
  if (!FContentState) return;
  TContentSearchProgress p;
  std::string warning;
  bool fresh = false;
  {
    const std::lock_guard lock(FContentState->Lock);
    fresh = FContentState->Fresh;
    FContentState->Fresh = false;
    p = FContentState->Progress;
    warning.swap(FContentState->Warning);
    if (!warning.empty()) FContentState->Warning = "\n";  // said once: nothing new is kept
  }
  if (!warning.empty() && warning != "\n") Say(DisplayText(warning));
  if (!fresh || !ContentBar->isVisible()) return;
  ContentBar->setRange(0, 1000);
  const uint64_t permille = p.BytesTotal > 0   ? p.BytesDone * 1000 / p.BytesTotal
                            : p.FilesTotal > 0 ? p.FilesDone * 1000 / p.FilesTotal
                                               : 0;
  ContentBar->setValue(static_cast<int>(std::min<uint64_t>(permille, 1000)));
  QString text = QString("Comparing contents: %1, %2 of %3 files")
                     .arg(ToQ(p.StageText), CountText(p.FilesDone), CountText(p.FilesTotal));
  if (p.BytesTotal > 0) text += QString(", %1 of %2").arg(SizeText(p.BytesDone), SizeText(p.BytesTotal));
  text += QString("; %1 read").arg(SizeText(p.BytesRead));
  if (const QString left = SecondsText(p.SecondsLeft); !left.isEmpty()) text += ", " + left;
  ContentLabel->setText(text);
}

void TForm1::ContentSearchDone(TGroupSet AGroups, const TContentSearchStats& AStats) {
  StepContentProgress();  // a warning not said yet
  FContentTimer->stop();
  FContentState.reset();
  FContentSearching = false;
  ContentBar->hide();
  FContentGroups = std::move(AGroups);
  FContentGroups.IndexRecords(FFileList.Count());
  // Known from here on for the warning before a batch and the rules' preview: the copies of
  // a group hold its bytes.
  MergeContent(FKnownContent, ContentOfGroups());
  for (const TCopyGroup& g : FContentGroups.Groups)
    for (size_t k = 0; k < g.Records.size(); ++k)
      if (!g.Leads(k)) FLinkRecords.push_back(g.Records[k]);
  for (size_t g = 0; g < FContentGroups.Groups.size(); ++g)
    FNames->Add(GroupLabel(FContentGroups.Groups[g]), g);
  FNames->Flush();
  FCounterDirty = true;
  UpdateListAndCounter();
  // What was read, and the files left out of every group (named in the tooltip).
  QString said = QString("%1 %2 by contents, %3 read")
                     .arg(CountText(FContentGroups.Groups.size()),
                          FContentGroups.Groups.size() == 1 ? "group" : "groups", SizeText(AStats.BytesRead));
  const size_t left = AStats.Unreadable.size() + AStats.Changed.size();
  QString names;
  if (left > 0) {
    said += QString("; %1 %2 could not be compared").arg(CountText(left), left == 1 ? "file" : "files");
    size_t n = 0;
    for (const auto* faults : {&AStats.Unreadable, &AStats.Changed})
      for (const TContentFault& f : *faults)
        if (n++ < 1000)
          names +=
              ShownPath(f.Path) + ": " +
              (f.Error ? QString::fromLocal8Bit(std::strerror(f.Error)) : QString("changed while read")) +
              "\n";
  }
  ContentLabel->setText(said);
  ContentLabel->setToolTip(names.trimmed());
  if (!FContentGroups.Complete) {
    FStopAsked = true;
    ShowSearchNote();
  }
  Run->setEnabled(true);
  Match->setEnabled(true);
  Beep(500, 50);
  if (!ListBox->currentIndex().isValid()) ListBox->setCurrentIndex(QModelIndex());
  ListBox->setFocus();
}

std::string TForm1::GroupLabel(const TCopyGroup& AGroup) const {
  // "IMG_1234.JPG — 3 copies + 1 link, 2 names, 4.2 MB": the name most of its paths have
  // (the first found of those that tie; raw bytes, the list shows them as it shows names),
  // the files, their other paths, and the different names.
  size_t files = 0;
  std::map<std::string_view, size_t> names;
  std::string_view most;
  size_t mostCount = 0;
  for (size_t k = 0; k < AGroup.Records.size(); ++k) {
    if (AGroup.Leads(k)) ++files;
    const std::string_view name = FFileList.Name(AGroup.Records[k]);
    if (const size_t n = ++names[name]; n > mostCount) {
      most = name;
      mostCount = n;
    }
  }
  const size_t links = AGroup.Records.size() - files;
  std::string label(most);
  label += " \u2014 " + ToStd(CountText(files)) + " copies";
  if (links > 0) label += " + " + ToStd(CountText(links)) + (links == 1 ? " link" : " links");
  label += ", " + ToStd(CountText(names.size())) + (names.size() == 1 ? " name, " : " names, ");
  label += ToStd(SizeText(AGroup.Size));
  return label;
}

// ---- The groups in the list and the grid ------------------------------------------------

const TCopyGroup* TForm1::GroupAtRow(int ARow) const {
  if (ARow < 0 || ARow >= FNames->Count()) return nullptr;
  const size_t g = FNames->Listed(ARow);
  return g < FContentGroups.Groups.size() ? &FContentGroups.Groups[g] : nullptr;
}

const TCopyGroup* TForm1::ShownGroup() const {
  return FShownGroup && *FShownGroup < FContentGroups.Groups.size() ? &FContentGroups.Groups[*FShownGroup]
                                                                    : nullptr;
}

void TForm1::ShowChosenGroup(int ARow) {
  const TCopyGroup* group = GroupAtRow(ARow);
  if (!group) return;
  ++FContentGeneration;
  FGroup->StopComparing();
  FGroup->ShowGroup(FFileList, *group);
  FShownName.reset();
  FShownGroup = FNames->Listed(ARow);
  FCommonStart = CommonFolderStartOf(group->Records);
}

std::vector<size_t> TForm1::WithLinks(const std::vector<size_t>& ARecords) const {
  std::vector<size_t> all;
  std::set<size_t> seen;
  for (size_t r : ARecords) {
    const size_t g = r < FContentGroups.GroupOfRecord.size() ? FContentGroups.GroupOfRecord[r] : SIZE_MAX;
    if (g >= FContentGroups.Groups.size()) {
      if (seen.insert(r).second) all.push_back(r);
      continue;
    }
    const TCopyGroup& group = FContentGroups.Groups[g];
    const size_t mine = group.LeadOf(EntryOf(group, r));
    for (size_t k = 0; k < group.Records.size(); ++k)
      if ((k == mine || group.LeadOf(k) == mine) && seen.insert(group.Records[k]).second)
        all.push_back(group.Records[k]);
  }
  return all;
}

bool TForm1::LastRemainingCopyOfGroup(const TFileRec& ACopy) {
  const TCopyGroup* group = ShownGroup();
  if (!group) return true;
  size_t mine = group->Records.size();
  for (size_t k = 0; k < group->Records.size(); ++k)
    if (FFileList.HasPath(group->Records[k], ACopy.FullPath)) mine = group->LeadOf(k);
  // The other paths of the very file are no other copy.
  for (size_t k = 0; k < group->Records.size(); ++k)
    if (group->LeadOf(k) != mine && !FFileList.IsGone(group->Records[k])) return false;
  return true;
}

uint64_t TForm1::MarkedToFree() const {
  uint64_t bytes = FFileList.MarkedBytes();
  if (!FByContent) return bytes;
  for (size_t r : FLinkRecords)
    if (FFileList.IsMarked(r)) bytes -= FFileList.FileSize(r);
  return bytes;
}

// ---- Keep rules -------------------------------------------------------------------------

TRecordContent TForm1::ContentOfGroups() const {
  // Letters compare within a group: "A" for every path of every group.
  TRecordContent content(FFileList.Count());
  for (const TCopyGroup& g : FContentGroups.Groups)
    for (size_t r : g.Records)
      if (r < content.size()) content[r] = {TContentState::csLetter, 0};
  return content;
}

void TForm1::ApplyKeepRulesToGroups(const TKeepOptions& AOptions, bool AAllGroups) {
  // Nothing to read: the groups' copies hold the same bytes, so "same contents" holds.
  auto input = std::make_unique<TPlanInput>();
  input->Groups.Match = mtContent;
  if (AAllGroups) {
    input->Groups = FContentGroups;
  } else {
    const TCopyGroup* group = GroupAtRow(ListBox->currentIndex().row());
    if (!group) return;
    input->Groups.Groups.push_back(*group);
  }
  input->Content = ContentOfGroups();
  FPlanInput = std::move(input);
  if (!AAllGroups) {
    ApplyKeepRule(FFileList, FPlanInput->Groups, AOptions, &FPlanInput->Content);
    PlannerDone();
    return;
  }
  FPlanner = std::make_unique<TKeepPlanner>(FFileList, FPlanInput->Groups, AOptions, &FPlanInput->Content);
  Say(QString("Marking by the rule\u2026"));
  FPlanTimer->start();
}
