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
#include <QVBoxLayout>

#include "qt/Text.h"
#include "settings/RegSys.h"

namespace {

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
TKeepRule RuleOfWord(const std::string& AWord, TKeepRule ADefault) {
  TKeepRule r = ADefault;
  if (AWord == "none") return krNone;
  return KeepRuleByName(AWord, r) ? r : ADefault;
}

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
  connect(RemoveFolder, &QPushButton::clicked, this, [this] { delete FolderList->currentItem(); });

  SameContent = new QCheckBox("Mark a copy only when a kept copy holds the &same contents", this);
  SameContent->setChecked(AOptions.SameContent);
  layout->addWidget(SameContent);

  ToAll = new QRadioButton("Apply to &every name in the list", this);
  ToChosen = new QRadioButton(AChosenName.isEmpty() ? QString("Apply to the &chosen name")
                                                    : "Apply to the &chosen name: " + AChosenName,
                              this);
  ToAll->setChecked(true);
  ToChosen->setEnabled(!AChosenName.isEmpty());
  layout->addWidget(ToAll);
  layout->addWidget(ToChosen);

  auto* box = new QDialogButtonBox(this);
  ApplyButton = box->addButton("Mark", QDialogButtonBox::AcceptRole);
  box->addButton(QDialogButtonBox::Cancel);
  ApplyButton->setDefault(true);
  layout->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TKeepRulesDialog::AddFolderClick() {
  if (!FPickFolder) return;
  const std::optional<std::string> folder = FPickFolder();
  if (!folder || folder->empty()) return;
  auto* item = new QListWidgetItem(ShownPath(*folder), FolderList);
  item->setData(Qt::UserRole, QByteArray(folder->data(), static_cast<qsizetype>(folder->size())));
  FolderList->setCurrentItem(item);
}

TKeepOptions TKeepRulesDialog::Options() const {
  TKeepOptions o;
  o.Rule = static_cast<TKeepRule>(RuleBox->currentData().toInt());
  o.TieBreak = static_cast<TKeepRule>(TieBox->currentData().toInt());
  for (int i = 0; i < FolderList->count(); ++i) {
    const QByteArray f = FolderList->item(i)->data(Qt::UserRole).toByteArray();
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
  const std::string count = ARegSys.LoadString("KeepFolders", "0");
  const int n =
      count.size() <= 4 && count.find_first_not_of("0123456789") == std::string::npos ? std::stoi(count) : 0;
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
  ARegSys.SaveString("KeepFolders", std::to_string(AOptions.KeepUnder.size()));
  for (size_t i = 0; i < AOptions.KeepUnder.size(); ++i)
    ARegSys.SaveString("KeepFolder" + std::to_string(i + 1), AOptions.KeepUnder[i]);
}
