#pragma once
// TDBGrid: a read-only, row-selecting grid over a TDataSource. Its columns are the
// dataset's visible fields in field order, titled with their names, with an indicator
// column (the vertical header) marking the current record. Rows are read with the
// dataset's ReadRecordAt, so painting never moves the cursor or changes the state, and
// only the visible rows are read: a table of 100,000 rows scrolls smoothly.
//
// Cursor and grid stay together both ways: moving the dataset's cursor selects its row,
// choosing a row moves the cursor. Data events are folded into one refresh, so a burst of
// inserts costs one model reset.
#include <QRect>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

#include "rtl/Colors.h"
#include "rtl/Set.h"

class TDataSource;
class TDataSet;
class TField;
class TObject;
class TDBGridModel;
class TDBGridLink;

// A plain colour as Qt's; a palette colour gives ASystem.
QColor ToQColor(TColor AColor, const QColor& ASystem);

enum class TGridDrawStateItem { gdSelected, gdFocused, gdFixed };
using TGridDrawState = TSet<TGridDrawStateItem>;
using enum TGridDrawStateItem;

using TRect = QRect;

// What a drawing handler may change before drawing a cell.
struct TCanvas {
  struct {
    TColor Color = clWindowText;
  } Font;
  // The cell's background; clWindow: the grid's own (the selection colour when selected).
  struct {
    TColor Color = clWindow;
  } Brush;
};

class TDBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* AParent = nullptr);
  ~TDBGrid() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* AValue);
  TDataSet* DataSet() const;

  // The canvas of the cell being drawn (valid inside OnDrawDataCell).
  TCanvas& Canvas() { return FCanvas; }

  // Called for each data cell after its default drawing, while the cell's record is the
  // dataset's active record. A handler may set Canvas().Font.Color and draw the cell again
  // with DefaultDrawDataCell.
  std::function<void(TObject* Sender, const TRect& Rect, TField* Field, TGridDrawState State)> OnDrawDataCell;
  // Draws the cell's text in the canvas's font colour on the canvas's background, elided
  // as textElideMode() says when it does not fit.
  void DefaultDrawDataCell(const TRect& Rect, TField* Field, TGridDrawState State);

  // Optional: the text a cell shows instead of its field's text (ARecNo from 1); return
  // false to keep the field's text.
  std::function<bool(TField* Field, int ARecNo, std::string& AText)> OnGetCellText;

  // Optional: how the shown text of a cell that is wider than AWidth pixels is shortened
  // (the default: as textElideMode() says). The result should fit AWidth.
  std::function<QString(TField* Field, const QString& AText, const QFontMetrics& AMetrics, int AWidth)>
      OnElideCellText;

  // Optional: called when the grid has made its columns (after the dataset's fields
  // changed), to set their widths and resize modes.
  std::function<void()> OnColumnsCreated;

  // The text of a cell (ARecNo from 1), as shown.
  std::string CellText(TField* AField, int ARecNo);
  // The text the cell of row ARow and column AColumn (both from 0) shows at the column's
  // width, shortened as it is drawn.
  QString ShownCellText(int ARow, int AColumn);
  // The field of a column, or nullptr.
  TField* ColumnField(int AColumn) const;
  // The selected rows' record numbers (from 1), in ascending order; the current row alone
  // when nothing is selected; empty without rows.
  std::vector<int> SelectedRecNos() const;
  // Applies pending data events now (normally done when control returns to the event loop).
  void Refresh();

 protected:
  void currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) override;

 private:
  friend class TDBGridLink;
  friend class TDBGridDelegate;
  void ScheduleRefresh();
  QString Shortened(TField* AField, const QString& AText, const QFontMetrics& AMetrics, int AWidth);
  void SyncCurrentRow();

  std::unique_ptr<TDBGridLink> FLink;
  TDBGridModel* FModel = nullptr;
  TCanvas FCanvas;
  // Drawing context of the cell being drawn.
  class QPainter* FPainter = nullptr;
  const class QStyleOptionViewItem* FOption = nullptr;
  int FDrawRecNo = 0;  // the record whose cell is being drawn, 0 outside drawing
  bool FRefreshPending = false;
  bool FSyncing = false;
};
