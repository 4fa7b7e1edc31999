/*
 * Fills a table with the journal's clean-ups and keeps the label and the Undo button in step with
 * the chosen row. SetBatches copies the batches and makes one row for each in the same order, so a
 * row number is also an index into FBatches. A change of selection runs ChoiceChanged, which asks
 * the batch itself why it cannot be undone. Nothing is undone here: the button hands the chosen id
 * to OnUndo, and the rows change only through SetBatches.
 */
#include "app/HistoryDialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "qt/Text.h"

namespace {

// What the table calls an action: what it did to the copies.
QString ActionText(TJournalAction AAction) {
  switch (AAction) {
    case jaTrash:
      return "Moved to the trash";
    case jaDelete:
      return "Deleted";
    case jaLink:
      return "Hard links";
    case jaReflink:
      break;
  }
  return "Reflinks";
}

// Copies taken back are added to Done for the first number: Files 10, Done 6 and Undone 3 read "9
// of 10, 3 undone".
QString CopiesText(const TJournalBatch& AB) {
  QString s = QString("%1 of %2").arg(CountText(AB.Done + AB.Undone), CountText(AB.Files));
  if (AB.Undone) s += QString(", %1 undone").arg(CountText(AB.Undone));
  return s;
}

}  // namespace

THistoryDialog::THistoryDialog(QWidget* AParent) : QDialog(AParent) {
  setObjectName("HistoryDialog");
  setWindowTitle("Clean-up History");
  auto* layout = new QVBoxLayout(this);
  Table = new QTableWidget(0, 5, this);
  Table->setHorizontalHeaderLabels({"Time", "Folder", "Action", "Copies", "State"});
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::SingleSelection);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->verticalHeader()->hide();
  Table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  layout->addWidget(Table);
  Why = new QLabel(this);
  Why->setWordWrap(true);
  layout->addWidget(Why);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  UndoButton = new QPushButton("&Undo", this);
  CloseButton = new QPushButton("Close", this);
  buttons->addWidget(UndoButton);
  buttons->addWidget(CloseButton);
  layout->addLayout(buttons);
  connect(Table, &QTableWidget::itemSelectionChanged, this, [this] { ChoiceChanged(); });
  connect(UndoButton, &QPushButton::clicked, this, [this] {
    // Chosen gives 0 for no choice, so 0 never reaches OnUndo.
    if (OnUndo && Chosen()) OnUndo(Chosen());
  });
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
  resize(640, 320);
}

void THistoryDialog::SetBatches(const std::vector<TJournalBatch>& ABatches) {
  // Read before FBatches is replaced, because Chosen looks the current row up in it.
  const int64_t chosen = Chosen();
  FBatches = ABatches;
  Table->setRowCount(static_cast<int>(FBatches.size()));
  // Without a batch of the old id the first row is chosen; -1 leaves an empty table without a
  // choice.
  int row = 0, chosenRow = FBatches.empty() ? -1 : 0;
  for (const TJournalBatch& b : FBatches) {
    // StartedNs is in nanoseconds and Qt takes milliseconds: 1,500,000,000 becomes 1500. The text
    // is in local time.
    const QString when =
        QDateTime::fromMSecsSinceEpoch(b.StartedNs / 1'000'000).toString("yyyy-MM-dd hh:mm:ss");
    const QString state = ToQ(std::string(JournalBatchStateName(b.State)));
    const QString cells[] = {when, DisplayText(b.Root.Path.empty() ? "/" : b.Root.Path), ActionText(b.Action),
                             CopiesText(b), state};
    for (int c = 0; c < 5; ++c) Table->setItem(row, c, new QTableWidgetItem(cells[c]));
    if (b.Id == chosen) chosenRow = row;
    ++row;
  }
  Table->resizeColumnsToContents();
  Table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  if (chosenRow >= 0) Table->selectRow(chosenRow);
  // Selecting the row that is already selected need not signal a change, though another batch may
  // now stand behind it, so the label and button are refreshed in any case.
  ChoiceChanged();
}

int64_t THistoryDialog::Chosen() const {
  const int row = Table->currentRow();
  return row >= 0 && row < static_cast<int>(FBatches.size()) ? FBatches[static_cast<size_t>(row)].Id : 0;
}

void THistoryDialog::ChoiceChanged() {
  const int row = Table->currentRow();
  // The upper bound matters while SetBatches runs: FBatches is already the new list when the table
  // may still be on a row of a longer old one.
  if (row < 0 || row >= static_cast<int>(FBatches.size())) {
    UndoButton->setEnabled(false);
    Why->setText(FBatches.empty() ? "The journal holds no clean-up yet." : QString());
    return;
  }
  const std::string why = FBatches[static_cast<size_t>(row)].WhyNoUndo();
  UndoButton->setEnabled(why.empty());
  Why->setText(why.empty() ? QString() : "This clean-up cannot be undone: " + ToQ(why) + ".");
}
