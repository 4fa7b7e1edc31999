/*
 * Builds the box that ends a batch and runs it modally. The constructor fills every widget from
 * the report once, the list of files included, and keeps no reference to the report, so showing
 * the details later only toggles a ready panel and resizes the window. The details button exists
 * only when some file was not removed, and SetDetailsShown relies on that. With a message box hook
 * set, ShowBatchReport sends the same information there as text and creates no dialog.
 */
#include "app/BatchReportDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "qt/Text.h"
#include "rtl/SysUtils.h"

namespace {

// The top of the box: the type's icon beside the counts.
QLabel* AddMessage(QDialog* ADialog, QVBoxLayout* ALayout, const std::string& AMessage, TMsgDlgType AType) {
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(ADialog);
  const QStyle::StandardPixmap pixmap =
      AType == mtWarning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
  icon->setPixmap(ADialog->style()->standardIcon(pixmap).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  auto* message = new QLabel(DisplayText(AMessage), ADialog);
  message->setObjectName("BatchReportMessage");
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(icon);
  top->addWidget(message, 1);
  ALayout->addLayout(top);
  return message;
}

// The list of files: a row per file, and the explanations of the kinds present, each once.
void FillFiles(QTreeWidget* AFiles, QLabel* AExplanations, const TBatchReport& AReport) {
  // A set, so that each kind is explained once and in the order of the enumeration, whatever the
  // order of the files: five files with two outcomes give two explanations.
  std::set<TRemoveOutcome> kinds;
  for (const TBatchFileResult& r : AReport.NotRemoved) {
    auto* item = new QTreeWidgetItem(AFiles);
    item->setText(0, ShownPath(r.FullPath));
    item->setText(1, QString::fromUtf8(OutcomeWords(r.Outcome).data(),
                                       static_cast<qsizetype>(OutcomeWords(r.Outcome).size())));
    item->setText(2, DisplayText(r.Reason));
    // The path column elides long paths in the middle; the tooltip still gives the whole one.
    item->setToolTip(0, item->text(0));
    kinds.insert(r.Outcome);
  }
  QString text;
  for (TRemoveOutcome k : kinds) {
    const std::string_view words = OutcomeWords(k);
    QString w = QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
    // An empty QString has no w[0] to write to, hence the test.
    if (!w.isEmpty()) w[0] = w[0].toUpper();
    text += (text.isEmpty() ? "" : "\n") + w + ": " + DisplayText(OutcomeExplanation(k, AReport.Action));
  }
  AExplanations->setText(text);
}

}  // namespace

TBatchReportDialog::TBatchReportDialog(QWidget* AParent, const std::string& AMessage,
                                       const TBatchReport& AReport, TMsgDlgType AType)
    : QDialog(AParent) {
  setObjectName("BatchReportDialog");
  setWindowTitle(AType == mtWarning ? "Warning" : "Information");
  auto* layout = new QVBoxLayout(this);
  Message = AddMessage(this, layout, AMessage, AType);

  Details = new QWidget(this);
  auto* dl = new QVBoxLayout(Details);
  dl->setContentsMargins(0, 0, 0, 0);
  Files = new QTreeWidget(Details);
  Files->setObjectName("BatchReportFiles");
  Files->setColumnCount(3);
  Files->setHeaderLabels({"Path", "What happened", "Reason"});
  Files->setRootIsDecorated(false);
  Files->setUniformRowHeights(true);
  Files->setTextElideMode(Qt::ElideMiddle);
  Files->header()->setStretchLastSection(true);
  Explanations = new QLabel(Details);
  Explanations->setObjectName("BatchReportExplanations");
  Explanations->setWordWrap(true);
  FillFiles(Files, Explanations, AReport);
  Files->header()->resizeSection(0, 420);
  // Measures the rows, so it has to come after FillFiles.
  Files->resizeColumnToContents(1);
  dl->addWidget(Files, 1);
  dl->addWidget(Explanations);
  layout->addWidget(Details, 1);
  // Hidden before the box is first shown, so it opens at the small size.
  Details->hide();

  auto* box = new QDialogButtonBox(this);
  OkButton = box->addButton(QDialogButtonBox::Ok);
  OkButton->setDefault(true);
  if (!AReport.NotRemoved.empty()) {
    DetailsButton = box->addButton("Show &Details\u2026", QDialogButtonBox::ActionRole);
    DetailsButton->setAutoDefault(false);  // Enter closes the box, whatever has the focus
    // A click can only come while the box is on screen, so isVisible here tells the state of the
    // panel itself.
    connect(DetailsButton, &QPushButton::clicked, this, [this] { SetDetailsShown(!Details->isVisible()); });
  }
  layout->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void TBatchReportDialog::SetDetailsShown(bool AShown) {
  if (!DetailsButton) return;
  Details->setVisible(AShown);
  DetailsButton->setText(AShown ? "Hide &Details" : "Show &Details\u2026");
  // Grows only what is too small: a box of 900 by 300 becomes 900 by 440.
  if (AShown) {
    resize(std::max(width(), 820), std::max(height(), 440));
    // Grown about its middle over the window, not off its right edge.
    if (QWidget* p = parentWidget(); p && isVisible()) {
      const QRect screen = p->screen() ? p->screen()->availableGeometry() : QRect();
      // move() places the window with its frame, so the frame's size is what gets centred.
      QRect r(QPoint(0, 0), frameSize());
      r.moveCenter(p->frameGeometry().center());
      // The inner max keeps the upper bound from falling below the lower one, which std::clamp
      // requires. On a screen from 0 to 799, a box 1000 wide would give 799 - 1000 = -201; the
      // bound becomes 0 and the box starts at the left edge.
      if (screen.isValid())
        r.moveTopLeft(
            QPoint(std::clamp(r.left(), screen.left(), std::max(screen.left(), screen.right() - r.width())),
                   std::clamp(r.top(), screen.top(), std::max(screen.top(), screen.bottom() - r.height()))));
      move(r.topLeft());
    }
    // Lets the arrow keys work in the list at once. A row chosen earlier stays current when the
    // details are shown again.
    Files->setFocus();
    if (Files->topLevelItemCount() > 0 && !Files->currentItem())
      Files->setCurrentItem(Files->topLevelItem(0));
  } else {
    // With the panel hidden the layout asks for less, so this shrinks the box back.
    adjustSize();
  }
}

void ShowBatchReport(QWidget* AParent, const std::string& AMessage, const TBatchReport& AReport,
                     TMsgDlgType AType) {
  if (MessageDlgHook()) {
    MessageDlgDetailed(AMessage, BatchDetails(AReport), AType, {mbOK}, 0, mbOK);
    return;
  }
  TBatchReportDialog dialog(AParent, AMessage, AReport, AType);
  dialog.exec();
}
