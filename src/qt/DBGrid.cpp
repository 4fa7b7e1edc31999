/*
 * Shows a dataset as a table and keeps its cursor and the view's current row in step. Dataset
 * events reach the link, which schedules a single refresh; the refresh reloads the model's columns
 * and row count and then selects the cursor's row. In the other direction, currentChanged moves
 * the dataset's cursor, and FSyncing stops the two directions from driving each other. Painting
 * goes through the delegate, which lends its painter and options to the grid for one cell while
 * that cell's record is active. Model rows count from 0 and record numbers from 1, hence the many
 * steps of one.
 */
#include "qt/DBGrid.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "db/DataLink.h"
#include "db/DataSet.h"
#include "db/DataSource.h"
#include "db/Field.h"
#include "qt/Application.h"
#include "qt/Text.h"

QColor ToQColor(TColor AColor, const QColor& ASystem) {
  // Negative values stand for palette colours, which the caller resolves through ASystem.
  if (AColor < 0) return ASystem;
  // Red is in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
  return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
}

// ---- The model: rows are record numbers, columns the visible fields ----------------------

class TDBGridModel : public QAbstractTableModel {
 public:
  explicit TDBGridModel(TDBGrid* AGrid) : QAbstractTableModel(AGrid), FGrid(AGrid) {}

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override {
    // Only the invisible root has children; a table model must report none below a real cell.
    return AParent.isValid() ? 0 : FRows;
  }
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override {
    return AParent.isValid() ? 0 : static_cast<int>(FColumns.size());
  }
  Qt::ItemFlags flags(const QModelIndex&) const override { return Qt::ItemIsEnabled | Qt::ItemIsSelectable; }

  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    // The tooltip gives the whole text, which helps where the drawn text was shortened.
    if (ARole != Qt::DisplayRole && ARole != Qt::ToolTipRole) return {};
    TField* f = Column(AIndex.column());
    if (!f) return {};
    // A cell may hold a file name: shown so that two different ones never look alike.
    return ShownPath(FGrid->CellText(f, AIndex.row() + 1));
  }

  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override {
    if (ARole != Qt::DisplayRole) return {};
    if (AOrientation == Qt::Horizontal) {
      TField* f = Column(ASection);
      return f ? DisplayText(f->DisplayLabel()) : QVariant();
    }
    // The indicator: an arrow at the current record.
    TDataSet* ds = FGrid->DataSet();
    return ds && ds->Active() && ds->RecNo() == ASection + 1 ? QStringLiteral("\u25B6") : QString();
  }

  TField* Column(int AColumn) const {
    return AColumn >= 0 && AColumn < static_cast<int>(FColumns.size())
               ? FColumns[static_cast<size_t>(AColumn)]
               : nullptr;
  }

  // Brings rows and columns in line with the dataset; a reset only when their number or the
  // columns changed, else a repaint of what is visible.
  void Reload() {
    TDataSet* ds = FGrid->DataSet();
    std::vector<TField*> columns;
    int rows = 0;
    // A missing or closed dataset leaves both at zero, so the grid becomes empty and holds no
    // field pointers from it.
    if (ds && ds->Active()) {
      for (int i = 0; i < ds->FieldCount(); ++i)
        if (ds->Fields()[i]->Visible()) columns.push_back(ds->Fields()[i]);
      rows = std::max(0, ds->RecordCount());
    }
    if (columns != FColumns || rows != FRows) {
      // A reset makes the view forget its current row and selection, so Refresh calls
      // SyncCurrentRow after this.
      beginResetModel();
      FColumns = std::move(columns);
      FRows = rows;
      endResetModel();
      return;
    }
    // Both corners must exist: with no rows or no columns there is no valid index to report.
    if (FRows > 0 && !FColumns.empty()) emit dataChanged(index(0, 0), index(FRows - 1, columnCount() - 1));
    if (FRows > 0) emit headerDataChanged(Qt::Vertical, 0, FRows - 1);
  }

 private:
  TDBGrid* FGrid;
  std::vector<TField*> FColumns;
  int FRows = 0;
};

// ---- The data link: dataset events become one pending refresh ----------------------------

class TDBGridLink : public TDataLink {
 public:
  explicit TDBGridLink(TDBGrid* AGrid) : FGrid(AGrid) {}

 protected:
  // The handlers only schedule, so the dataset isn't read in the middle of its own event.
  void ActiveChanged() override { FGrid->ScheduleRefresh(); }
  void DataSetChanged() override { FGrid->ScheduleRefresh(); }
  void DataSetScrolled(int) override { FGrid->ScheduleRefresh(); }
  void RecordChanged(TField*) override { FGrid->ScheduleRefresh(); }
  void LayoutChanged() override { FGrid->ScheduleRefresh(); }
  void EditingChanged() override { FGrid->ScheduleRefresh(); }

 private:
  TDBGrid* FGrid;
};

// ---- Drawing: each cell with its record as the active one ------------------------------

class TDBGridDelegate : public QStyledItemDelegate {
 public:
  explicit TDBGridDelegate(TDBGrid* AGrid) : QStyledItemDelegate(AGrid), FGrid(AGrid) {}

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override {
    TDataSet* ds = FGrid->DataSet();
    TField* field = FGrid->ColumnField(AIndex.column());
    if (!ds || !field) return;
    TGridDrawState state;
    if (AOption.state & QStyle::State_Selected) state.Include(gdSelected);
    // Qt gives the focus state to one cell only. The second test extends it to the whole row of
    // the dataset's current record while the grid has the focus.
    if ((AOption.state & QStyle::State_HasFocus) || (FGrid->hasFocus() && AIndex.row() + 1 == ds->RecNo()))
      state.Include(gdFocused);
    QStyleOptionViewItem opt(AOption);
    initStyleOption(&opt, AIndex);
    FGrid->FPainter = APainter;
    FGrid->FOption = &opt;
    // Must be set before the record is read: CellText compares against it and then takes the
    // field's text directly instead of calling ReadRecordAt from inside ReadRecordAt.
    FGrid->FDrawRecNo = AIndex.row() + 1;
    try {
      ds->ReadRecordAt(AIndex.row() + 1, [&] {
        // A fresh canvas for each cell, so that colours set by a handler don't carry over to the
        // next one.
        FGrid->FCanvas = TCanvas{};
        FGrid->DefaultDrawDataCell(opt.rect, field, state);
        if (FGrid->OnDrawDataCell) FGrid->OnDrawDataCell(nullptr, opt.rect, field, state);
      });
    } catch (...) {
      // A drawing handler's error must not escape into the paint event; the cell keeps
      // what was drawn.
    }
    // Reached after a failed drawing too. FOption points at a local of this call, so it must not
    // outlive it; with the pointers null, DefaultDrawDataCell does nothing.
    FGrid->FPainter = nullptr;
    FGrid->FOption = nullptr;
    FGrid->FDrawRecNo = 0;
  }

 private:
  TDBGrid* FGrid;
};

// ---- The grid ---------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* AParent) : QTableView(AParent), FLink(std::make_unique<TDBGridLink>(this)) {
  // The model and the delegate are children of the grid, so Qt deletes them with it.
  FModel = new TDBGridModel(this);
  setModel(FModel);
  setItemDelegate(new TDBGridDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Rows can be selected together (Shift/Ctrl with a click or the arrows, Ctrl+A) for an
  // action on all of them; the current row stays the dataset's cursor.
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(true);
  setWordWrap(false);
  setShowGrid(true);
  setAlternatingRowColors(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
  // Fixed row heights keep a header of 100,000 rows cheap.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setMinimumWidth(12);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  verticalHeader()->setHighlightSections(false);
}

// Detaches while the grid's members still exist, since link events call back into the grid.
TDBGrid::~TDBGrid() { FLink->SetDataSource(nullptr); }

TDataSource* TDBGrid::DataSource() const { return FLink->DataSource(); }

void TDBGrid::SetDataSource(TDataSource* AValue) {
  FLink->SetDataSource(AValue);
  // Done at once, so the columns are there when this returns.
  Refresh();
}

TDataSet* TDBGrid::DataSet() const { return FLink->DataSet(); }

TField* TDBGrid::ColumnField(int AColumn) const { return FModel->Column(AColumn); }

std::string TDBGrid::CellText(TField* AField, int ARecNo) {
  std::string text;
  TDataSet* ds = DataSet();
  if (!ds || !AField) return text;
  // Text that a handler wrote before returning false is lost: the read below replaces it.
  if (OnGetCellText && OnGetCellText(AField, ARecNo, text)) return text;
  auto read = [&] { text = AField->DisplayText(); };
  // Inside a cell's drawing its record is already the active one.
  if (FDrawRecNo == ARecNo)
    read();
  else
    ds->ReadRecordAt(ARecNo, read);
  return text;
}

QString TDBGrid::Shortened(TField* AField, const QString& AText, const QFontMetrics& AMetrics, int AWidth) {
  // Text that fits is returned unchanged, so the hook sees only text that is too wide.
  if (AMetrics.horizontalAdvance(AText) <= AWidth) return AText;
  if (OnElideCellText) return OnElideCellText(AField, AText, AMetrics, AWidth);
  return AMetrics.elidedText(AText, textElideMode(), AWidth);
}

QString TDBGrid::ShownCellText(int ARow, int AColumn) {
  TField* field = ColumnField(AColumn);
  if (!field) return QString();
  // The cell's text area, as DefaultDrawDataCell draws into it.
  const int width = columnWidth(AColumn) - (showGrid() ? 1 : 0) - 4;
  return Shortened(field, ShownPath(CellText(field, ARow + 1)), fontMetrics(), width);
}

void TDBGrid::DefaultDrawDataCell(const TRect& Rect, TField* Field, TGridDrawState State) {
  if (!FPainter || !FOption || !Field) return;
  QPainter& p = *FPainter;
  const QPalette& pal = FOption->palette;
  const bool selected = State.Contains(gdSelected);
  p.save();
  const QColor background = selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
  // The fill covers what was drawn before, so a handler can draw the cell again without two texts
  // overlapping. A brush other than clWindow that is a plain colour also replaces the selection
  // colour.
  p.fillRect(Rect, FCanvas.Brush.Color == clWindow ? background : ToQColor(FCanvas.Brush.Color, background));
  p.setPen(ToQColor(FCanvas.Font.Color,
                    selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text)));
  p.setFont(FOption->font);
  const QRect r = Rect.adjusted(2, 0, -2, 0);
  const Qt::Alignment align = (Field->Alignment() == taRightJustify ? Qt::AlignRight
                               : Field->Alignment() == taCenter     ? Qt::AlignHCenter
                                                                    : Qt::AlignLeft) |
                              Qt::AlignVCenter;
  p.drawText(r, static_cast<int>(align),
             Shortened(Field, ShownPath(CellText(Field, FDrawRecNo)), p.fontMetrics(), r.width()));
  p.restore();
}

void TDBGrid::ScheduleRefresh() {
  // Later events join the pending refresh. A direct call to Refresh clears the flag, and the timer
  // then finds nothing to do.
  if (FRefreshPending) return;
  FRefreshPending = true;
  QTimer::singleShot(0, this, [this] {
    if (FRefreshPending) Refresh();
  });
}

void TDBGrid::Refresh() {
  // Cleared first, so an event raised during the work below schedules a new refresh instead of
  // being lost.
  FRefreshPending = false;
  const int before = FModel->columnCount();
  FModel->Reload();
  if (FModel->columnCount() != before) {
    // New columns: as wide as their fields' display widths in digits, within reason.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // With digits 7 pixels wide, a display width of 10 gives 80 pixels; 2 gives 24, raised to 40;
    // 100 gives 710, cut to 420.
    for (int c = 0; c < FModel->columnCount(); ++c)
      setColumnWidth(c, std::clamp(FModel->Column(c)->DisplayWidth() * digit + 10, 40, 420));
    // Runs after the default widths are set, so a handler's own widths stay.
    if (OnColumnsCreated) OnColumnsCreated();
  }
  SyncCurrentRow();
  viewport()->update();
  verticalHeader()->viewport()->update();
}

void TDBGrid::SyncCurrentRow() {
  TDataSet* ds = DataSet();
  // Anything without a usable record becomes -1, which clears the selection below.
  const int row = ds && ds->Active() && FModel->rowCount() > 0 ? ds->RecNo() - 1 : -1;
  // Selecting a row calls currentChanged, which must not move the dataset's cursor in answer. Each
  // way out has to reset the flag, the early return included.
  FSyncing = true;
  if (row >= 0 && row < FModel->rowCount()) {
    // The cursor is where the grid already is (the user moved there, perhaps extending a
    // selection): the selection stays as it is.
    if (currentIndex().isValid() && currentIndex().row() == row && selectionModel()->isRowSelected(row)) {
      FSyncing = false;
      return;
    }
    // Keeps the current column when only the row moves; with no current cell the column is -1 and
    // becomes 0.
    const int column = std::max(0, currentIndex().column());
    const QModelIndex index = FModel->index(row, column);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
  } else {
    selectionModel()->clear();
  }
  FSyncing = false;
}

std::vector<int> TDBGrid::SelectedRecNos() const {
  std::vector<int> rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row() + 1);
  // Qt doesn't promise row order: choosing row 4 and then row 1 must still give 2, 5.
  std::sort(rows.begin(), rows.end());
  if (rows.empty()) {
    TDataSet* ds = DataSet();
    if (ds && ds->Active() && FModel->rowCount() > 0) rows.push_back(ds->RecNo());
  }
  return rows;
}

void TDBGrid::currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) {
  // The base class repaints the old and new cells, so it runs even when the cursor needn't move.
  QTableView::currentChanged(ACurrent, APrevious);
  if (FSyncing || !ACurrent.isValid()) return;
  TDataSet* ds = DataSet();
  if (!ds || !ds->Active() || ds->RecNo() == ACurrent.row() + 1) return;
  // The user chose another row: the dataset's cursor follows.
  try {
    ds->SetRecNo(ACurrent.row() + 1);
  } catch (const std::exception& e) {
    // Qt calls this from its own event code, which an exception must not pass through, so the
    // error is shown here.
    TApplication::HandleException(e);
  }
  // The indicator arrow is in the header, which has its own viewport and isn't repainted with the
  // cells.
  verticalHeader()->viewport()->update();
}
