/*
 * Builds the keep-rule form, converts its controls to a TKeepOptions, loads and saves those
 * options, and shows what the rule would mark before it is applied. A change to a control runs
 * UpdatePreview, which drops the preview under way and starts a new one from Options. StepPreview
 * then advances it piece by piece from a timer, so the dialog keeps answering while a long list is
 * worked through. Until SetPreview has supplied the list and the groups, changes have no effect on
 * the preview.
 */
#include "app/KeepRulesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "qt/Text.h"
#include "settings/RegSys.h"

namespace {

// The rule travels as the item's data, so the order here decides only how the box looks and which
// entry comes first.
const struct {
  TKeepRule Rule;
  const char* Text;
} Rules[] = {
    {krNewest, "the newest copy"},
    {krOldest, "the oldest copy"},
    {krLargest, "the largest copy"},
    {krSmallest, "the smallest copy"},
    {krFirst, "the copy found first"},
    {krShortestPath, "the copy with the shortest path"},
    {krNone, "only copies in the folders below"},
};

// krNone means something else here than in Rules: there it leaves the choice to the folders alone,
// here it falls back on the copy found first.
const struct {
  TKeepRule Rule;
  const char* Text;
} Ties[] = {
    {krNone, "the copy found first"},
    {krNewest, "the newest"},
    {krOldest, "the oldest"},
    {krShortestPath, "the shortest path"},
};

// A rule as the settings keep it: its command-line name, "none" for krNone.
std::string RuleWord(TKeepRule ARule) { return ARule == krNone ? "none" : std::string(KeepRuleName(ARule)); }
// A word that KeepRuleByName refuses gives ADefault, whatever the call may have left in r.
TKeepRule RuleOfWord(const std::string& AWord, TKeepRule ADefault) {
  TKeepRule r = ADefault;
  if (AWord == "none") return krNone;
  return KeepRuleByName(AWord, r) ? r : ADefault;
}

// If no item carries ACurrent, the box stays on its first item, which Qt makes current when it is
// added to an empty box. A tie-break of krLargest, which Ties lacks, therefore shows as "the copy
// found first".
template <class T>
void Fill(QComboBox* ABox, const T& AItems, TKeepRule ACurrent) {
  for (const auto& i : AItems) {
    ABox->addItem(i.Text, static_cast<int>(i.Rule));
    if (i.Rule == ACurrent) ABox->setCurrentIndex(ABox->count() - 1);
  }
}

}  // namespace

TKeepRulesDialog::TKeepRulesDialog(QWidget* AParent, const TKeepOptions& AOptions, const QString& AChosenName,
                                   std::function<std::optional<std::string>()> APickFolder)
    : QDialog(AParent), FPickFolder(std::move(APickFolder)) {
  setObjectName("KeepRulesDialog");
  setWindowTitle("Keep Rules");
  auto* layout = new QVBoxLayout(this);

  auto* form = new QFormLayout;
  RuleBox = new QComboBox(this);
  Fill(RuleBox, Rules, AOptions.Rule);
  form->addRow("&Keep:", RuleBox);
  TieBox = new QComboBox(this);
  Fill(TieBox, Ties, AOptions.TieBreak);
  form->addRow("&When equal, keep:", TieBox);
  layout->addLayout(form);

  auto* folders = new QGroupBox("Always keep the copies under these &folders", this);
  auto* fl = new QHBoxLayout(folders);
  FolderList = new QListWidget(folders);
  for (const std::string& f : AOptions.KeepUnder) {
    auto* item = new QListWidgetItem(ShownPath(f), FolderList);
    // The item's text is for display only. The path's own bytes go into UserRole, where Options
    // reads them, so a path that is not valid text is kept exactly.
    item->setData(Qt::UserRole, QByteArray(f.data(), static_cast<qsizetype>(f.size())));
  }
  fl->addWidget(FolderList, 1);
  auto* buttons = new QVBoxLayout;
  AddFolder = new QPushButton("&Add\u2026", folders);
  RemoveFolder = new QPushButton("&Remove", folders);
  buttons->addWidget(AddFolder);
  buttons->addWidget(RemoveFolder);
  buttons->addStretch(1);
  fl->addLayout(buttons);
  layout->addWidget(folders);
  connect(AddFolder, &QPushButton::clicked, this, [this] { AddFolderClick(); });
  // Deleting an item takes it out of its list, and the rowsRemoved signal then refreshes the
  // preview. With no current item this deletes a null pointer, which does nothing.
  connect(RemoveFolder, &QPushButton::clicked, this, [this] { delete FolderList->currentItem(); });

  SameContent = new QCheckBox("Mark a copy only when a kept copy holds the &same contents", this);
  SameContent->setChecked(AOptions.SameContent);
  layout->addWidget(SameContent);

  ToAll = new QRadioButton("Apply to &every name in the list", this);
  ToChosen = new QRadioButton(AChosenName.isEmpty() ? QString("Apply to the &chosen name")
                                                    : "Apply to the &chosen name: " + AChosenName,
                              this);
  // Kept because SetPreview writes this button's text again once it knows whether the list holds
  // names or groups.
  FChosenName = AChosenName;
  ToAll->setChecked(true);
  // Without a chosen name the user cannot leave "every name", so AllNames stays true.
  ToChosen->setEnabled(!AChosenName.isEmpty());
  layout->addWidget(ToAll);
  layout->addWidget(ToChosen);

  Preview = new QLabel(this);
  Preview->setObjectName("KeepRulesPreview");
  Preview->setWordWrap(true);
  Preview->setFrameShape(QFrame::StyledPanel);
  Preview->setMargin(4);
  Preview->setMinimumWidth(420);
  Preview->hide();  // until SetPreview
  layout->addWidget(Preview);
  FPreviewTimer = new QTimer(this);
  // An interval of 0 fires each time the event loop has handled its waiting events, so clicks and
  // repaints come between two steps.
  FPreviewTimer->setInterval(0);
  connect(FPreviewTimer, &QTimer::timeout, this, [this] { StepPreview(); });
  // Connected only after the controls have their starting values, so filling them in does not
  // count as a change.
  auto changed = [this] { UpdatePreview(); };
  connect(RuleBox, &QComboBox::currentIndexChanged, this, changed);
  connect(TieBox, &QComboBox::currentIndexChanged, this, changed);
  connect(SameContent, &QCheckBox::toggled, this, changed);
  // One of the two buttons is enough: they share a parent and exclude each other, so choosing
  // ToChosen also toggles ToAll.
  connect(ToAll, &QRadioButton::toggled, this, changed);
  connect(FolderList->model(), &QAbstractItemModel::rowsInserted, this, changed);
  connect(FolderList->model(), &QAbstractItemModel::rowsRemoved, this, changed);

  auto* box = new QDialogButtonBox(this);
  ApplyButton = box->addButton("Mark", QDialogButtonBox::AcceptRole);
  box->addButton(QDialogButtonBox::Cancel);
  ApplyButton->setDefault(true);
  layout->addWidget(box);
  // Accepting only closes the dialog; the choice is then read through Options and AllNames.
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TKeepRulesDialog::AddFolderClick() {
  if (!FPickFolder) return;
  const std::optional<std::string> folder = FPickFolder();
  // A cancelled or empty choice leaves the list as it was.
  if (!folder || folder->empty()) return;
  // The folder is in the item before the list has it: the preview reads it at once.
  auto* item = new QListWidgetItem(ShownPath(*folder));
  item->setData(Qt::UserRole, QByteArray(folder->data(), static_cast<qsizetype>(folder->size())));
  FolderList->addItem(item);
  FolderList->setCurrentItem(item);
}

TKeepOptions TKeepRulesDialog::Options() const {
  TKeepOptions o;
  o.Rule = static_cast<TKeepRule>(RuleBox->currentData().toInt());
  o.TieBreak = static_cast<TKeepRule>(TieBox->currentData().toInt());
  for (int i = 0; i < FolderList->count(); ++i) {
    const QByteArray f = FolderList->item(i)->data(Qt::UserRole).toByteArray();
    if (f.isEmpty()) continue;  // "" would hold every path
    o.KeepUnder.emplace_back(f.constData(), static_cast<size_t>(f.size()));
  }
  o.SameContent = SameContent->isChecked();
  return o;
}

bool TKeepRulesDialog::AllNames() const { return ToAll->isChecked(); }

TKeepOptions TKeepRulesDialog::Load(TRegSys& ARegSys) {
  TKeepOptions o;
  o.Rule = RuleOfWord(ARegSys.LoadString("KeepRule", ""), krNewest);
  o.TieBreak = RuleOfWord(ARegSys.LoadString("KeepTieBreak", ""), krNone);
  o.SameContent = ARegSys.LoadBool("KeepSameContent", true);
  // A count longer than four characters or holding anything but digits is taken as 0, which bounds
  // the loop below and keeps stoi in range: "12" gives 12, while "12345" and "-1" give 0.
  const std::string count = ARegSys.LoadString("KeepFolders", "0");
  const int n =
      count.size() <= 4 && count.find_first_not_of("0123456789") == std::string::npos ? std::stoi(count) : 0;
  // Folders are numbered from 1, as Save writes them; a number with no folder behind it is passed
  // over.
  for (int i = 1; i <= n; ++i) {
    const std::string folder = ARegSys.LoadString("KeepFolder" + std::to_string(i), "");
    if (!folder.empty()) o.KeepUnder.push_back(folder);
  }
  return o;
}

void TKeepRulesDialog::Save(TRegSys& ARegSys, const TKeepOptions& AOptions) {
  ARegSys.SaveString("KeepRule", RuleWord(AOptions.Rule));
  ARegSys.SaveString("KeepTieBreak", RuleWord(AOptions.TieBreak));
  ARegSys.SaveBool("KeepSameContent", AOptions.SameContent);
  // The count decides how many entries Load reads. After saving three folders and then one,
  // KeepFolder2 and KeepFolder3 are not removed here, but Load stops at KeepFolder1.
  ARegSys.SaveString("KeepFolders", std::to_string(AOptions.KeepUnder.size()));
  for (size_t i = 0; i < AOptions.KeepUnder.size(); ++i)
    ARegSys.SaveString("KeepFolder" + std::to_string(i + 1), AOptions.KeepUnder[i]);
}

// ---- The preview ----------------------------------------------------------------------

namespace {

// Why a name keeps every copy, in the preview's words.
const char* LeftAloneText(TCopyReason AReason) {
  switch (AReason) {
    case rsOwnContents:
      return "no kept copy holds the same contents";
    case rsNotCompared:
      return "contents not compared yet (Mark compares them first)";
    case rsUnreadable:
      return "contents could not be read";
    case rsSameFile:
      return "its copies are one file";
    case rsNoKeptCopy:
      return "no copy in a keep folder";
    case rsKeepFolder:
      return "all copies in keep folders";
    case rsLastCopy:
      return "only one copy left";
    default:
      return "no rule applies";
  }
}

// "1 name", "3 names" (AUnit "name"; or groups).
QString Names(size_t AN, const QString& AUnit) { return CountText(AN) + " " + AUnit + (AN == 1 ? "" : "s"); }

// With 3 copies marked in 2 groups, ATotal 5 and the unit "name", the first sentence says "3
// copies" and "2 of 5 names". Further lines appear only when they have something to tell.
QString PreviewText(const TPlanPreview& AResult, size_t ATotal, const QString& AUnit) {
  QString s = QString("The rule would mark %1 %2 (%3 to free) in %4 of %5.")
                  .arg(CountText(AResult.Marked), AResult.Marked == 1 ? "copy" : "copies",
                       SizeText(AResult.Bytes), CountText(AResult.GroupsMarked), Names(ATotal, AUnit));
  QStringList left;
  // GroupsLeftBy is indexed by the value of TCopyReason, so the index converts straight back to
  // the reason.
  for (size_t r = 0; r < CopyReasonCount; ++r)
    if (AResult.GroupsLeftBy[r] > 0)
      left << Names(AResult.GroupsLeftBy[r], AUnit) + ": " + LeftAloneText(static_cast<TCopyReason>(r));
  if (!left.isEmpty()) s += "\nLeft alone: " + left.join("; ") + ".";
  // This counts single copies, not groups, and is said only when the rule marks something at all.
  const size_t own = AResult.CopiesBy[static_cast<size_t>(rsOwnContents)];
  if (own > 0 && AResult.GroupsMarked > 0)
    s += QString("\n%1 kept because no kept copy holds their contents.")
             .arg(CountText(own) + (own == 1 ? " copy" : " copies"));
  return s;
}

}  // namespace

// AList and AContent are kept as pointers and must outlive the preview's work; the two group sets
// are moved in and belong to the dialog. The match kind of AAll alone decides whether the texts
// speak of names or groups.
void TKeepRulesDialog::SetPreview(const TFileList& AList, TGroupSet AAll, TGroupSet AChosen,
                                  const TRecordContent* AContent) {
  FList = &AList;
  FAll = std::move(AAll);
  FChosen = std::move(AChosen);
  FContent = AContent;
  FUnit = FAll.Match == mtContent ? "group" : "name";
  ToAll->setText("Apply to &every " + FUnit + " in the list");
  ToChosen->setText(FChosenName.isEmpty() ? "Apply to the &chosen " + FUnit
                                          : "Apply to the &chosen " + FUnit + ": " + FChosenName);
  Preview->show();
  UpdatePreview();
}

bool TKeepRulesDialog::PreviewDone() const { return FPreview && FPreview->Done(); }

void TKeepRulesDialog::UpdatePreview() {
  if (!FList) return;
  // Always started afresh, since a changed rule, folder or scope makes the earlier counts
  // meaningless. A timer still running simply goes on with the new preview.
  FPreview = std::make_unique<TKeepPreview>(*FList, AllNames() ? FAll : FChosen, Options(), FContent);
  // The first step is taken at once, so a list that is finished in one step shows its result
  // without waiting for the timer.
  StepPreview();
}

void TKeepRulesDialog::StepPreview() {
  if (!FPreview) return;
  const bool done = FPreview->Step(10'000'000);
  // Has to be the same set UpdatePreview chose; toggling the scope rebuilds the preview, which
  // keeps the two together.
  const size_t total = AllNames() ? FAll.Groups.size() : FChosen.Groups.size();
  if (!done) {
    Preview->setText(QString("Working out what the rule would mark… %1 of %2")
                         .arg(CountText(FPreview->Result().Groups), Names(total, FUnit)));
    // The timer repeats by itself until the preview is done, so it is started only once.
    if (!FPreviewTimer->isActive()) FPreviewTimer->start();
    return;
  }
  FPreviewTimer->stop();
  Preview->setText(PreviewText(FPreview->Result(), total, FUnit));
}
