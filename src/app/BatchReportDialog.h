#pragma once
// The report at the end of a batch: the counts, and on request the files not removed as a
// list (path, what happened, the reason) with one explanation per kind of outcome beneath
// it. Enter and Escape close it.
#include <QDialog>
#include <string>

#include "dupes/CleanupBatch.h"
#include "qt/Dialogs.h"

class QLabel;
class QPushButton;
class QTreeWidget;

class TBatchReportDialog : public QDialog {
  Q_OBJECT
 public:
  // AMessage: the counts (BatchCounts and what follows); AType: mtInformation or mtWarning.
  TBatchReportDialog(QWidget* AParent, const std::string& AMessage, const TBatchReport& AReport,
                     TMsgDlgType AType);

  // Shows or hides the list of files (the "Show Details…" button).
  void SetDetailsShown(bool AShown);

  // Controls, public so that tests drive the real ones.
  QLabel* Message = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* DetailsButton = nullptr;  // null when every file was removed
  QWidget* Details = nullptr;
  QTreeWidget* Files = nullptr;
  QLabel* Explanations = nullptr;
};

// Shows the report of a batch and waits until it is closed. Through the message box's hook
// when one is set (MessageDlgHook: the details as BatchDetails gives them), so that a test of
// the window reads the same words.
void ShowBatchReport(QWidget* AParent, const std::string& AMessage, const TBatchReport& AReport,
                     TMsgDlgType AType);
