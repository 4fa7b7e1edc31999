// The main window's group view: the grid of the chosen name's copies, its drawing, its
// keys, its context menu, and removing a copy (for good or to the trash).
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <mutex>
#include <unordered_map>

#include "app/NameListModel.h"
#include "app/Unit1.h"
#include "db/DataSource.h"
#include "db/Field.h"
#include "dupes/GroupTable.h"
#include "dupes/Remover.h"
#include "fscomp/FileIdentity.h"
#include "memtab/MemTab.h"
#include "qt/Dialogs.h"
#include "qt/Guarded.h"
#include "qt/Text.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

namespace {

// The selection colour of a row that is gone: a quarter of the selection colour on the
// background, so that its grey text stays readable.
TColor LightSelection(const QPalette& APalette) {
  const QColor h = APalette.color(QPalette::Highlight);
  const QColor b = APalette.color(QPalette::Base);
  auto mix = [](int AH, int AB) { return (AH + 3 * AB) / 4; };
  return mix(h.red(), b.red()) | (mix(h.green(), b.green()) << 8) | (mix(h.blue(), b.blue()) << 16);
}

// A file: URL of a path, percent-encoded from its raw bytes (nothing is lost, whatever the
// encoding of the name).
QByteArray FileUrl(std::string_view APath) {
  return "file://" + QByteArray(APath.data(), static_cast<qsizetype>(APath.size())).toPercentEncoding("/");
}

std::string FolderOf(std::string_view APath) {
  const size_t slash = APath.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(APath.substr(0, slash == 0 ? 1 : slash));
}

// Opens AFolder in the desktop's file manager through xdg-open (gio where that is missing),
// without waiting for it. AFailed hears, on the window's thread, why it could not: no
// opener installed (at once), or the opener ended with a failure, such as no file manager
// for folders (when it ends, with what it said).
void StartFolderOpener(QObject* AOwner, const std::string& AFolder,
                       std::function<void(std::string)> AFailed) {
  QString program = QStandardPaths::findExecutable("xdg-open");
  QStringList args{QString::fromLatin1(FileUrl(AFolder))};
  if (program.isEmpty() && !(program = QStandardPaths::findExecutable("gio")).isEmpty()) args.prepend("open");
  if (program.isEmpty()) {
    AFailed("No program to open folders is installed (xdg-open, of the package xdg-utils).");
    return;
  }
  auto* process = new QProcess(AOwner);
  process->setProgram(program);
  process->setArguments(args);
  process->setStandardOutputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::errorOccurred, process, [process, AFailed](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    AFailed(process->program().toStdString() +
            " could not be started: " + process->errorString().toStdString());
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, AFailed](int ACode, QProcess::ExitStatus AStatus) {
                     process->deleteLater();
                     if (AStatus == QProcess::NormalExit && ACode == 0) return;
                     const QByteArray said = process->readAllStandardError().trimmed();
                     AFailed(!said.isEmpty() ? said.toStdString()
                                             : QFileInfo(process->program()).fileName().toStdString() +
                                                   " ended with status " + std::to_string(ACode) + ".");
                   });
  process->start();
}

}  // namespace

// ---- The table and the grid -----------------------------------------------------------

TMemTab* TForm1::MemTab2() const { return FGroup->Table(); }
TDataSource* TForm1::DataSource2() const { return FGroup->DataSource(); }
TLargeintField* TForm1::MemTab2Size() const { return static_cast<TLargeintField*>(FGroup->Size()); }
TDateTimeField* TForm1::MemTab2Time() const { return FGroup->Time(); }
TStringField* TForm1::MemTab2Path() const { return FGroup->Path(); }
TStringField* TForm1::MemTab2Flag() const { return FGroup->Flag(); }
TStringField* TForm1::MemTab2Content() const { return FGroup->Content(); }

void TForm1::SetDeleteRemover(std::unique_ptr<TRemover> ARemover) { FDeleter = std::move(ARemover); }
void TForm1::SetTrashRemover(std::unique_ptr<TRemover> ARemover) { FTrasher = std::move(ARemover); }

void TForm1::CreateGroupView(const QFont& AFont) {
  DBGrid2 = new TDBGrid(Splitter1);
  DBGrid2->setObjectName("DBGrid2");
  DBGrid2->setFocusPolicy(Qt::StrongFocus);
  DBGrid2->setToolTip("Delete - Delete file, Space or Insert - Mark for removal");
  DBGrid2->horizontalHeader()->setFont(AFont);
  // A long path loses the start all its group's copies share, so the part that tells them
  // apart stays in view; the tooltip shows it whole.
  DBGrid2->setTextElideMode(Qt::ElideMiddle);
  DBGrid2->OnElideCellText = [this](TField* AField, const QString& AText, const QFontMetrics& AMetrics,
                                    int AWidth) { return ShortenedCell(AField, AText, AMetrics, AWidth); };
  DBGrid2->OnDrawDataCell = [this](TObject* s, const TRect& r, TField* fld, TGridDrawState st) {
    DBGrid2DrawDataCell(s, r, fld, st);
  };
  // A path longer than the table's 250 characters is shown whole, from its record.
  DBGrid2->OnGetCellText = [this](TField* AField, int ARecNo, std::string& AText) {
    return FGroup && (FGroup->WholePath(AField, ARecNo, AText) || ContentProgressText(AField, ARecNo, AText));
  };
  DBGrid2->OnColumnsCreated = [this] { LayoutGridColumns(); };
  // A click on a title sorts by its column, a second one the other way, a third goes back
  // to the order found (the header's own cycle, its arrow showing the order).
  QHeaderView* header = DBGrid2->horizontalHeader();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicatorClearable(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setToolTip(
      "Click a title to sort by it, again for the other way, a third time for the order found");
  connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int ASection, Qt::SortOrder AOrder) {
    Guarded([=, this] { SortGroupView(ASection, AOrder); });
  });
  // A long comparison shows how far each copy has been read a few times a second.
  FProgressTimer = new QTimer(this);
  FProgressTimer->setInterval(200);
  connect(FProgressTimer, &QTimer::timeout, this, [this] { ShowContentProgress(); });

  GridMenu = new QMenu(DBGrid2);
  GridMenu->setObjectName("GridMenu");
  ActMoveToTrash = GridMenu->addAction("Move to &Trash");
  // Delete with any modifier is the permanent deletion; the trash gets the key the other
  // desktop tradition uses for it (Cmd+Backspace), here Ctrl+Backspace.
  ActMoveToTrash->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
  ActDelete = GridMenu->addAction("&Delete\u2026\tDel");
  GridMenu->addSeparator();
  ActOpenFolder = GridMenu->addAction("&Open Containing Folder");
  ActCopyPath = GridMenu->addAction("&Copy Path");
  ActCopyPath->setShortcut(QKeySequence::Copy);
  GridMenu->addSeparator();
  ActToggleMark = GridMenu->addAction("&Mark or Unmark Selected\tSpace");
  connect(ActToggleMark, &QAction::triggered, this,
          [this] { Guarded([this] { ToggleMarks(DBGrid2->SelectedRecNos()); }); });
  for (QAction* a : {ActMoveToTrash, ActCopyPath}) {
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    DBGrid2->addAction(a);
  }
  connect(ActMoveToTrash, &QAction::triggered, this, [this] { Guarded([this] { MoveSelectedToTrash(); }); });
  connect(ActDelete, &QAction::triggered, this, [this] {
    Guarded([this] {
      int key = VK_DELETE;
      DBGrid2KeyDown(&FOwner, key);
    });
  });
  connect(ActOpenFolder, &QAction::triggered, this, [this] { Guarded([this] { OpenContainingFolder(); }); });
  connect(ActCopyPath, &QAction::triggered, this, [this] { Guarded([this] { CopySelectedPath(); }); });
  // A grey row's menu hides the removing actions; their shortcuts come back with the menu.
  connect(GridMenu, &QMenu::aboutToHide, this, [this] {
    ActMoveToTrash->setVisible(true);
    ActDelete->setVisible(true);
    ActToggleMark->setVisible(true);
  });
  FOpenFolder = [this](const std::string& AFolder) {
    StartFolderOpener(this, AFolder, [AFolder](const std::string& AReason) {
      MessageDlg("Cannot open the folder\n\n" + DisplayPath(AFolder) + "\n\n" + AReason, mtError, {mbOK}, 0);
    });
  };
}

void TForm1::LayoutGridColumns() {
  QHeaderView* header = DBGrid2->horizontalHeader();
  if (header->count() != 7) return;
  // The mark comes first on the screen, as a file manager's check box (its field stays
  // last, so the other columns keep their places in the table).
  if (header->visualIndex(5) != 0) header->moveSection(header->visualIndex(5), 0);
  // Size, Time, Flag and Content as wide as their contents need; Path takes the rest, so
  // all five fit at any width the window allows.
  const QFontMetrics cells(DBGrid2->font());
  const QFontMetrics titles(header->font());
  const int pad = 14;
  header->setSectionResizeMode(QHeaderView::Interactive);
  DBGrid2->setColumnWidth(
      0, std::max(cells.horizontalAdvance("000000000000"), titles.horizontalAdvance("Size")) + pad);
  DBGrid2->setColumnWidth(
      1, std::max(cells.horizontalAdvance("00.00.0000 00:00:00"), titles.horizontalAdvance("Time")) + pad);
  DBGrid2->setColumnWidth(3, std::max(cells.horizontalAdvance("D"), titles.horizontalAdvance("Flag")) + pad);
  DBGrid2->setColumnWidth(4,
                          std::max(cells.horizontalAdvance("AA"), titles.horizontalAdvance("Content")) + pad);
  DBGrid2->setColumnWidth(
      5, std::max(cells.horizontalAdvance("\u2612"), titles.horizontalAdvance("Mark")) + pad);
  DBGrid2->setColumnWidth(6, WhyColumnWidth());
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  ShowWhyColumn();
  // New columns show the table's order (its field is one of them).
  int sorted = -1;
  for (int c = 0; c < header->count(); ++c)
    if (DBGrid2->ColumnField(c) == FGroup->OrderField()) sorted = c;
  const QSignalBlocker block(header);
  header->setSortIndicator(sorted, FGroup->OrderDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int TForm1::WhyColumnWidth() const {
  // Room for the common reasons ("kept: no kept copy holds its contents") while the path keeps a third
  // of the grid, else what is left (at least the title); a longer reason is elided, and the
  // column can be widened.
  const QFontMetrics cells(DBGrid2->font());
  const int pad = 14;
  int others = 0;
  for (int c : {0, 1, 3, 4, 5}) others += DBGrid2->columnWidth(c);
  const int room = DBGrid2->viewport()->width() * 2 / 3 - others;
  const int title = QFontMetrics(DBGrid2->horizontalHeader()->font()).horizontalAdvance("Why") + pad;
  return std::max(title,
                  std::min(cells.horizontalAdvance("kept: no kept copy holds its contents") + pad, room));
}

void TForm1::ShowWhyColumn() {
  if (DBGrid2->horizontalHeader()->count() != 7) return;
  const bool hidden = !FFileList.HasReasons();
  if (DBGrid2->isColumnHidden(6) == hidden) return;
  DBGrid2->setColumnHidden(6, hidden);
  if (!hidden) DBGrid2->setColumnWidth(6, WhyColumnWidth());
}

void TForm1::SortGroupView(int AColumn, Qt::SortOrder AOrder) {
  // The selection is of copies: the rows that show them are selected again once sorted.
  std::vector<int> selected;
  for (const QModelIndex& i : DBGrid2->selectionModel()->selectedRows()) selected.push_back(i.row() + 1);
  const std::vector<size_t> records = FGroup->RecordsAt(selected);
  FGroup->SetOrder(AColumn < 0 ? nullptr : DBGrid2->ColumnField(AColumn), AOrder == Qt::DescendingOrder);
  DBGrid2->Refresh();
  QItemSelection again;
  for (size_t r : records)
    if (const int row = FGroup->RowOfRecord(r); row > 0) {
      const QModelIndex first = DBGrid2->model()->index(row - 1, 0);
      again.select(first, first.siblingAtColumn(DBGrid2->model()->columnCount() - 1));
    }
  DBGrid2->selectionModel()->select(again, QItemSelectionModel::ClearAndSelect);
}

void TForm1::ResetGroupView() {
  ++FContentGeneration;
  FShownName.reset();
  FShownGroup.reset();
  FCommonStart.clear();
  FGroup->Reset();
  DBGrid2->Refresh();  // empty at once, before anything else happens
}

void TForm1::ListBoxClick(TObject*) {
  const QModelIndex current = ListBox->currentIndex();
  if (!current.isValid()) return;
  if (FByContent) {
    ShowChosenGroup(current.row());
    return;
  }
  // The old group's comparison stops before the new group is read from the list.
  ++FContentGeneration;
  FGroup->StopComparing();
  const std::string name = FNames->Text(current.row());
  FGroup->ShowCopies(FFileList, name);
  FShownName = name;
  FCommonStart = CommonFolderStart(name);
  CompareShownContents();
}

QString TForm1::CommonFolderStart(const std::string& AName) {
  return CommonFolderStartOf(FFileList.CopiesOf(AName));
}

QString TForm1::CommonFolderStartOf(const std::vector<size_t>& ARecords) {
  std::optional<std::string> common;
  for (size_t i : ARecords) {
    const std::string& path = FFileList[i].FullPath;
    if (!common) {
      common = path.substr(0, path.rfind('/') + 1);
      continue;
    }
    size_t n = 0;
    while (n < common->size() && n < path.size() && (*common)[n] == path[n]) ++n;
    common->resize(common->rfind('/', n == 0 ? 0 : n - 1) + 1);
  }
  // Shown path by shown path: the shown form of a start that ends in "/" starts each one.
  return common ? ShownPath(*common) : QString();
}

QString TForm1::ShortenedCell(TField* AField, const QString& AText, const QFontMetrics& AMetrics,
                              int AWidth) {
  // Another path of the file above (a hard link) keeps its arrow in front.
  const QString link = QStringLiteral("\u2937 ");
  if (AField == MemTab2Path() && AText.startsWith(link))
    return link + ShortenedCell(AField, AText.mid(link.size()), AMetrics,
                                std::max(1, AWidth - AMetrics.horizontalAdvance(link)));
  if (AField != MemTab2Path() || FCommonStart.size() < 2 || !AText.startsWith(FCommonStart))
    return AMetrics.elidedText(AText, Qt::ElideMiddle, AWidth);
  // "…/" in place of the shared folders; what is left keeps its start and its end.
  const QString ellipsis(QChar(0x2026));
  const QString rest = AText.mid(FCommonStart.size() - 1);
  return ellipsis + AMetrics.elidedText(rest, Qt::ElideMiddle,
                                        std::max(1, AWidth - AMetrics.horizontalAdvance(ellipsis)));
}

void TForm1::CompareShownContents() {
  const uint64_t generation = ++FContentGeneration;
  // How far each copy has been read, for the Content column of a copy not known yet.
  auto progress = std::make_shared<TReadProgress>();
  FReadProgress = progress;
  TContentOptions options = FContentOptions;
  options.BeforeRead = [progress, inner = FContentOptions.BeforeRead](const std::string& APath,
                                                                      uint64_t AOffset, size_t ALength) {
    {
      std::lock_guard lock(progress->Lock);
      progress->Read[APath] += ALength;
    }
    progress->Changed = true;
    return inner ? inner(APath, AOffset, ALength) : 0;
  };
  FProgressTimer->start();
  // Called on the comparing thread: only a queued call reaches the window. One is pending
  // at most (the comparison notifies again once its marks were read), so a burst of
  // verdicts costs one repaint. The window outlives the thread (the comparison is joined
  // before the window goes), and a call still queued then is dropped with the window.
  FGroup->CompareContents(
      [this, generation] {
        QMetaObject::invokeMethod(
            this, [this, generation] { ContentChanged(generation); }, Qt::QueuedConnection);
      },
      std::move(options));
}

bool TForm1::ContentProgressText(TField* AField, int ARecNo, std::string& AText) {
  if (AField != MemTab2Content() || !FReadProgress || !FGroup->Comparison()) return false;
  const std::optional<size_t> compared = FGroup->ComparedCopyAt(ARecNo);
  if (!compared || FGroup->Comparison()->Mark(*compared).State != TContentState::csPending) return false;
  const std::optional<size_t> r = FGroup->RecordAt(ARecNo);
  if (!r) return false;
  const TFileRec& copy = FFileList[*r];
  uint64_t read = 0;
  {
    std::lock_guard lock(FReadProgress->Lock);
    const auto it = FReadProgress->Read.find(copy.FullPath);
    if (it == FReadProgress->Read.end()) return false;
    read = it->second;
  }
  // Never 100 % before the verdict: the last read may still be under way. Below 1 % (the
  // first and last blocks of a large file) the bare mark stands.
  const uint64_t percent = std::min<uint64_t>(99, read * 100 / std::max<uint64_t>(copy.FileSize, 1));
  if (percent == 0) return false;
  AText = "\u2026" + std::to_string(percent) + "%";
  return true;
}

void TForm1::ShowContentProgress() {
  if (!FReadProgress || !FGroup->Comparison() || FGroup->Comparison()->Done()) {
    FProgressTimer->stop();
    return;
  }
  if (FReadProgress->Changed.exchange(false)) DBGrid2->viewport()->update();
}

void TForm1::ContentChanged(uint64_t AGeneration) {
  // A notification of a comparison that has been stopped since is stale.
  if (AGeneration != FContentGeneration) return;
  Guarded([this] { FGroup->UpdateContent(); });
}

void TForm1::DBGrid2DrawDataCell(TObject*, const TRect& Rect, TField* Field, TGridDrawState State) {
  if (!FGroup->ShownGone()) {
    // A copy marked for removal: dark red, so the marked rows stand out at a glance.
    if (!FGroup->ShownMarked()) return;
    DBGrid2->Canvas().Font.Color = State.Contains(gdSelected) ? clWhite : TColor(0x0000A0);
    if (State.Contains(gdSelected)) DBGrid2->Canvas().Brush.Color = TColor(0x2020A0);
    DBGrid2->DefaultDrawDataCell(Rect, Field, State);
    return;
  }
  DBGrid2->Canvas().Font.Color = clGray;
  if (State.Contains(gdSelected)) DBGrid2->Canvas().Brush.Color = LightSelection(DBGrid2->palette());
  DBGrid2->DefaultDrawDataCell(Rect, Field, State);
}

std::optional<TFileRec> TForm1::CurrentCopy() {
  const std::optional<size_t> r = FGroup->CurrentRecord();
  if (!r) return std::nullopt;
  return FFileList[*r];
}

// ---- Deletion and the trash -----------------------------------------------------------

bool TForm1::LastRemainingCopy(const TFileRec& ACopy) {
  if (FByContent) return LastRemainingCopyOfGroup(ACopy);
  for (size_t i : FFileList.CopiesOf(ACopy.KeyName)) {
    if (FFileList.HasPath(i, ACopy.FullPath)) continue;
    if (!FFileList.IsGone(i)) return false;
  }
  return true;
}

void TForm1::DBGrid2KeyDown(TObject*, int& Key) {
  // Marks, as in file managers: Space marks or unmarks the selected rows, Insert the
  // current row and moves to the next (as mc does).
  if (Key == VK_SPACE) {
    Key = 0;
    ToggleMarks(DBGrid2->SelectedRecNos());
    return;
  }
  if (Key == VK_INSERT) {
    Key = 0;
    if (!CurrentCopy()) return;
    ToggleMarks({MemTab2()->RecNo()});
    MemTab2()->Next();
    return;
  }
  if (Key != VK_DELETE) return;
  // No row, no file: nothing to ask about.
  const std::optional<TFileRec> copy = CurrentCopy();
  if (!copy) return;
  if (FGroup->ShownGone()) return;
  std::string msg = "\tDelete file?\n\n" + DisplayPath(copy->FullPath);
  {
    // As rm asks: a file the user may not write is named so.
    const TFoundFile found = FindRecordedFile(FFileList.Root(), copy->FullPath, copy->Identity());
    if (found.Status == TLookupStatus::lsMatch && !FoundFileWritable(found))
      msg += "\n\nThe file is write-protected.";
  }
  TMsgDlgBtn defaultButton = mbOK;
  if (LastRemainingCopy(*copy)) {
    msg += "\n\nThis is the last remaining copy found by the search.";
    defaultButton = mbCancel;
  } else {
    // The last copy is unique anyway; otherwise say whether its bytes exist elsewhere.
    switch (FGroup->ContentUniqueness(MemTab2()->RecNo())) {
      case TContentUniqueness::cuUnique:
        msg += "\n\nNo other copy found by the search holds the same contents.";
        defaultButton = mbCancel;
        break;
      case TContentUniqueness::cuNotYetKnown:
        msg += "\n\nIt is not known yet whether another copy holds the same contents.";
        break;
      case TContentUniqueness::cuShared:
      case TContentUniqueness::cuUnknown:
        break;
    }
  }
  if (MessageDlg(msg, mtConfirmation, {mbOK, mbCancel}, 0, defaultButton) == mrOk) DeleteSelectedFile();
}

void TForm1::DeleteSelectedFile() { RemoveCurrentCopy(*FDeleter); }

void TForm1::MoveSelectedToTrash() {
  if (!CurrentCopy() || FGroup->ShownGone()) return;
  RemoveCurrentCopy(*FTrasher);
}

void TForm1::RemoveCurrentCopy(TRemover& ARemover) {
  const std::optional<TFileRec> copy = CurrentCopy();
  if (!copy) return;
  // The whole recorded path, byte for byte: never a shortened or re-encoded one.
  const std::string& path = copy->FullPath;
  const TRemoveResult result = ARemover.Remove(FFileList.Root(), *copy);
  switch (result.Outcome) {
    case roRemoved:
    case roVanished:
      FGroup->MarkPathGone(path);
      Beep(500, 50);
      return;
    case roWouldRemove:  // a dry run changes nothing
      return;
    case roChanged:
      Beep(50, 50);
      MessageDlg(OutcomeText(result), mtWarning, {mbOK}, 0);
      return;
    case roUnchecked:
    case roRefused:
    case roDiffer:
    case roNotSupported:
    case roNoKeptCopy:
      Beep(50, 50);
      MessageDlg(OutcomeText(result), mtError, {mbOK}, 0);
      return;
  }
}

// ---- The context menu -----------------------------------------------------------------

void TForm1::OpenContainingFolder() {
  const std::optional<TFileRec> copy = CurrentCopy();
  if (!copy || !FOpenFolder) return;
  FOpenFolder(FolderOf(copy->FullPath));
}

void TForm1::CopySelectedPath() {
  const std::optional<TFileRec> copy = CurrentCopy();
  if (!copy) return;
  const QByteArray raw(copy->FullPath.data(), static_cast<qsizetype>(copy->FullPath.size()));
  auto* data = new QMimeData;
  // A name a terminal cannot carry as text goes quoted for a shell, as ls quotes it, so a
  // paste names the very file.
  data->setText(NeedsShellEscape(copy->FullPath) ? ToQ(ShellEscaped(copy->FullPath)) : ToQ(copy->FullPath));
  // The exact bytes beside the text, which cannot carry a name that is not UTF-8.
  data->setData("text/uri-list", FileUrl(copy->FullPath) + "\r\n");
  data->setData("application/octet-stream", raw);
  QGuiApplication::clipboard()->setMimeData(data);
}

void TForm1::ShowGridMenu(const QPoint& AGlobalPos) {
  if (!CurrentCopy()) return;
  const bool gone = FGroup->ShownGone();
  ActMoveToTrash->setVisible(!gone);
  ActDelete->setVisible(!gone);
  ActToggleMark->setVisible(!gone);
  GridMenu->popup(AGlobalPos);
}

bool TForm1::GridMenuEvent(QObject* AWatched, QEvent* AEvent) {
  if (!DBGrid2 || (AWatched != DBGrid2 && AWatched != DBGrid2->viewport())) return false;
  auto atCurrentRow = [this] {
    const QRect r = DBGrid2->visualRect(DBGrid2->currentIndex());
    const QPoint p = r.isValid() ? QPoint(r.left() + 8, r.bottom()) : DBGrid2->viewport()->rect().center();
    return DBGrid2->viewport()->mapToGlobal(p);
  };
  if (AEvent->type() == QEvent::ContextMenu) {
    auto* e = static_cast<QContextMenuEvent*>(AEvent);
    // The Menu key comes as a key press first (handled below); its context-menu event
    // must not open the menu a second time.
    if (e->reason() != QContextMenuEvent::Keyboard)
      ShowGridMenu(e->globalPos());
    else if (!GridMenu->isVisible())
      ShowGridMenu(atCurrentRow());
    return true;
  }
  if (AEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Menu) {
    ShowGridMenu(atCurrentRow());
    return true;
  }
  return false;
}
