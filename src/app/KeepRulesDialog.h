#pragma once
// The small dialog of the keep rules: which copy of each name to keep (and what breaks a
// tie), folders whose copies are always kept, "same contents only", and whether the rule
// goes to every listed name or to the chosen one.
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dupes/Cleanup.h"

class QCheckBox;
class QLabel;
class QTimer;
class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class TRegSys;

class TKeepRulesDialog : public QDialog {
  Q_OBJECT
 public:
  // APickFolder asks for a folder (the window's folder picker); nullopt when cancelled.
  // AChosenName: the name chosen in the list, shown in "Only the chosen name"; empty
  // disables that choice.
  TKeepRulesDialog(QWidget* AParent, const TKeepOptions& AOptions, const QString& AChosenName,
                   std::function<std::optional<std::string>()> APickFolder);

  TKeepOptions Options() const;
  bool AllNames() const;

  // The preview of what the rule would mark, before Mark: the rule planned without touching
  // a mark (TKeepPreview) over AAll (every name) or AChosen (the chosen name), with the
  // contents known so far (AContent, may be null), worked out again at each change of the
  // choices in slices of about 10 ms on the dialog's event loop, so that many names never
  // hold it still. AList and AContent must outlive the dialog and not change meanwhile.
  // Groups by contents (AAll.Match) are called groups in the dialog's texts.
  void SetPreview(const TFileList& AList, TGroupSet AAll, TGroupSet AChosen, const TRecordContent* AContent);
  // Whether the preview of the current choices is complete.
  bool PreviewDone() const;

  // The choices as the settings store keeps them across starts ("KeepRule", "KeepTieBreak",
  // "KeepSameContent", "KeepFolders" and "KeepFolder1"...): Load gives the first start's
  // (the newest, same contents on, no folders) for what is missing or unreadable.
  static TKeepOptions Load(TRegSys& ARegSys);
  static void Save(TRegSys& ARegSys, const TKeepOptions& AOptions);

  // Controls, public so that tests drive the real ones.
  QComboBox* RuleBox = nullptr;
  QComboBox* TieBox = nullptr;
  QListWidget* FolderList = nullptr;
  QPushButton* AddFolder = nullptr;
  QPushButton* RemoveFolder = nullptr;
  QCheckBox* SameContent = nullptr;
  QRadioButton* ToAll = nullptr;
  QRadioButton* ToChosen = nullptr;
  QPushButton* ApplyButton = nullptr;
  QLabel* Preview = nullptr;

 private:
  void AddFolderClick();
  void UpdatePreview();
  void StepPreview();
  std::function<std::optional<std::string>()> FPickFolder;
  // The preview's input and the planning under way.
  const TFileList* FList = nullptr;
  TGroupSet FAll, FChosen;
  QString FChosenName;
  QString FUnit = "name";  // what the list holds: "name", or "group" by contents
  const TRecordContent* FContent = nullptr;
  std::unique_ptr<TKeepPreview> FPreview;
  QTimer* FPreviewTimer = nullptr;
};
