#include "app/Unit1.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "TwinsweepVersion.h"
#include "about/KvAbout.h"
#include "app/KeepRulesDialog.h"
#include "app/NameListModel.h"
#include "dupes/DateTimeFormats.h"
#include "dupes/GroupTable.h"
#include "dupes/Remover.h"
#include "fscomp/KvDir.h"
#include "fscomp/PathDlg.h"
#include "qt/Application.h"
#include "qt/Dialogs.h"
#include "qt/Guarded.h"
#include "qt/Text.h"
#include "rtl/DateTime.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"
#include "settings/RegSys.h"

TForm1::TForm1(QWidget* AParent) : QWidget(AParent) {
  // Reading the window's description: components and controls with their stored settings,
  // then every component's Loaded, then the creation handler.
  FOwner.SetName("Form1");
  FOwner.BeginLoading();
  CreateControls();
  CreateComponents();
  FOwner.LoadedAll();
  FormCreate(nullptr);
  qApp->installEventFilter(this);
}

TForm1::~TForm1() {
  qApp->removeEventFilter(this);
  StopApplying();
  if (FWorker) {
    // The worker works on copies, but hands results to this window: it ends first.
    FStopWork = true;
    FWorker->wait();
  }
  FGroup->StopComparing();
  // The grid outlives the components (it is a child widget): detach it first.
  DBGrid2->SetDataSource(nullptr);
  // A failed save is shown like any other error; it must not escape a destructor.
  try {
    FormDestroy(nullptr);
  } catch (const std::exception& e) {
    TApplication::HandleException(e);
  }
}

void TForm1::CreateComponents() {
  // The search: its scanner is the window's KvDirScan. The inputs are read at every file,
  // Esc (the last key typed) stops the walk, and each listed name and count reaches the list
  // box and the counter.
  FSearch = std::make_unique<TSearch>(FFileList, &FOwner);
  FSearch->Scanner().SetName("KvDirScan");
  FSearch->SetMask("*.*");
  FSearch->ReadOptions = [this](TSearchOptions& AOptions) {
    AOptions.MinKb = ToStd(Siz->currentText());
    AOptions.CheckTime = CDate->isChecked();
    AOptions.CheckSize = CSize->isChecked();
  };
  FSearch->StopWanted = [this] {
    if (FLastKey != 27) return false;
    FStopAsked = true;  // said beside the counter when the run ends
    return true;
  };
  // The name listed last is the list's last listed one: its place there indexes its totals.
  FSearch->OnNameListed = [this](std::string_view AName) {
    if (!FByContent) FNames->Add(AName, FFileList.ListedCount() - 1);
  };
  FSearch->OnRecorded = [this] { FCounterDirty = true; };
  FSearch->OnProgress = [this](TObject* s) { KvDirScanProgress(s); };

  // The group view's table: MemTab2 with its four fields; Size holds 64-bit sizes.
  FGroup = std::make_unique<TGroupTable>(&FOwner);
  DBGrid2->SetDataSource(FGroup->DataSource());
  FDeleter = std::make_unique<TDeleteRemover>();
  FTrasher = std::make_unique<TTrashRemover>();

  FRegSys = std::make_unique<TRegSys>(&FOwner);
  FRegSys->SetName("RegSys");
  FRegSys->SetOpenKey("\\Software\\Twinsweep\\");

  // The folder picker behind F2 in the folder box.
  FPathDlg1 = std::make_unique<TPathDlg>(&FOwner);
  FPathDlg1->SetName("PathDlg1");
  FPathDlg1->SetTitle("Select path");
  FPathDlg1->SetRootItem(riNone);
  FPathDlg1->SetFlags({pdfReturnOnlyFSDirs});
  FPathDlg1->SetEnableNew(false);
  FPathDlg1->SetEnableDel(false);

  // The product identity and the format overrides it applies when loaded.
  FKvAbout = std::make_unique<TKvAbout>(&FOwner);
  FKvAbout->SetName("KvAbout");
  FKvAbout->SetSetCurrencyString(" р.");
  FKvAbout->SetSetThousandSeparator(",");
  FKvAbout->SetSetDecimalSeparator(".");
  FKvAbout->SetSetDateSeparator(DateTimeFormats.DateSeparator);
  FKvAbout->SetSetShortDateFormat(DateTimeFormats.ShortDateFormat);
  FKvAbout->SetSetTimeSeparator(DateTimeFormats.TimeSeparator);
  FKvAbout->SetSetShortTimeFormat(DateTimeFormats.ShortTimeFormat);
  FKvAbout->SetSetLongTimeFormat(DateTimeFormats.LongTimeFormat);
  FKvAbout->SetProductName("Twinsweep");
  FKvAbout->SetVersion(TWINSWEEP_VERSION_TEXT);
  FKvAbout->SetCopyright("Copyright (c) 2026 The Twinsweep developers");
  FKvAbout->SetComments("Twinsweep");
  FKvAbout->SetHintFontSize(24);
  FKvAbout->SetHintBackColor(clLime);
}

void TForm1::FormCreate(TObject*) {
  setWindowTitle(ToQ(FKvAbout->ProductName() + " " + FKvAbout->Version()));
  FormatSettings().LongTimeFormat = DateTimeFormats.LongTimeFormat;
  FFileList.Clear();
  // The remembered inputs; the home folder stands for the first start.
  const std::string home = HomeDirectory() == "/" ? "/" : HomeDirectory() + "/";
  Dir->setText(ToQ(FRegSys->LoadString("Dir", home)));
  Ext->setEditText(ToQ(FRegSys->LoadString("Ext", "*.*")));
  Siz->setEditText(ToQ(FRegSys->LoadString("Siz", "0")));
  CDate->setChecked(FRegSys->LoadBool("Date", false));
  CSize->setChecked(FRegSys->LoadBool("Size", false));
  Match->setCurrentIndex(FRegSys->LoadString("Match", "name") == "content" ? 1 : 0);
  FKeepOptions = TKeepRulesDialog::Load(*FRegSys);
  const std::string place = FRegSys->LoadString("Window", "");
  if (place.empty())
    FitFirstPlace();
  else
    RestorePlace(place);
  if (FRegSys->LoadBool("Maximized", false)) {
    // Maximised when shown. Its system window is made first, at the normal place, so that the
    // system knows where it goes back to; until then the place read is its normal one (the
    // frame of a window not shown yet is not known, so Qt's normal geometry may lack it).
    FNormalPlace = QRect(pos(), size());
    create();
    setWindowState(windowState() | Qt::WindowMaximized);
  }
}

namespace {

// "left,top,width,height" of a window; false when AText is no such text.
bool ReadPlace(const std::string& AText, QRect& APlace) {
  const QStringList parts = QString::fromStdString(AText).split(',');
  if (parts.size() != 4) return false;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  if (v[2] <= 0 || v[3] <= 0) return false;
  APlace = QRect(v[0], v[1], v[2], v[3]);
  return true;
}

}  // namespace

void TForm1::RestorePlace(const std::string& AText) {
  QRect place;
  if (!ReadPlace(AText, place)) return;  // the designed place
  // The screen that shows most of it, else the primary one (the screen it was on may be
  // gone); the window goes back whole onto that screen's free part.
  const QScreen* best = QGuiApplication::primaryScreen();
  int most = 0;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->availableGeometry().intersected(place);
    if (common.width() * common.height() > most) {
      most = common.width() * common.height();
      best = s;
    }
  }
  if (!best) return;
  const QRect free = best->availableGeometry();
  const QSize size = place.size().boundedTo(free.size()).expandedTo(minimumSize());
  const int left = std::clamp(place.x(), free.left(), std::max(free.left(), free.right() + 1 - size.width()));
  const int top = std::clamp(place.y(), free.top(), std::max(free.top(), free.bottom() + 1 - size.height()));
  resize(size);
  move(left, top);
}

void TForm1::FitFirstPlace() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // The designed shape grown until it takes 70% of the screen's free width or height,
  // whichever it reaches first; never smaller than designed, never beyond the screen, and
  // in the middle of it.
  const QRect free = screen->availableGeometry();
  const QSize designed = size();
  const double grow =
      std::max(1.0, std::min(0.7 * free.width() / designed.width(), 0.7 * free.height() / designed.height()));
  const QSize fit = (QSizeF(designed) * grow)
                        .toSize()
                        .boundedTo(free.size())
                        .expandedTo(minimumSize().boundedTo(free.size()));
  resize(fit);
  move(free.left() + (free.width() - fit.width()) / 2, free.top() + (free.height() - fit.height()) / 2);
}

std::string TForm1::PlaceText() const {
  // The place it has when not maximised; the frame's top left, as move() takes it. Qt keeps
  // the normal geometry without the frame: its top left moves out by the frame's margins.
  QRect normal(pos(), size());
  if (isMaximized() || isFullScreen())
    normal =
        FNormalPlace.isValid() ? FNormalPlace : normalGeometry().translated(pos() - geometry().topLeft());
  return std::to_string(normal.x()) + "," + std::to_string(normal.y()) + "," +
         std::to_string(normal.width()) + "," + std::to_string(normal.height());
}

void TForm1::FormDestroy(TObject*) {
  if (FDestroyed) return;
  FDestroyed = true;
  FGroup->Table()->Close();
  ClearFileList();
  FRegSys->SaveString("Dir", ToStd(Dir->text()));
  FRegSys->SaveString("Ext", ToStd(Ext->currentText()));
  FRegSys->SaveString("Siz", ToStd(Siz->currentText()));
  FRegSys->SaveBool("Date", CDate->isChecked());
  FRegSys->SaveBool("Size", CSize->isEnabled() ? CSize->isChecked() : FSizeByName);
  FRegSys->SaveString("Match", MatchByContent() ? "content" : "name");
  FRegSys->SaveString("Window", FPlaceAtClose.empty() ? PlaceText() : FPlaceAtClose);
  FRegSys->SaveBool("Maximized", FPlaceAtClose.empty() ? isMaximized() : FMaximizedAtClose);
}

void TForm1::ClearFileList() {
  StopApplying();                       // a rule being applied goes with the records it marks
  if (FGroup) FGroup->ForgetRecords();  // the rows' records go with the list
  FFileList.Clear();
  FKnownContent.clear();
}

void TForm1::UpdateListAndCounter() {
  FNames->Flush();
  if (!FCounterDirty) return;
  FCounterDirty = false;
  // By contents the groups stand where the names do.
  const size_t listed = FByContent ? FContentGroups.Groups.size() : FFileList.ListedCount();
  Label1->setText(QString::number(listed) + " / " + QString::number(FFileList.Count()));
}

void TForm1::NamesChanged() {
  const QString note = FNames->ViewNote();
  NameNote->setText(note);
  if (NameNote->isHidden() != note.isEmpty()) NameNote->setVisible(!note.isEmpty());
  // The grid never shows copies of a name the list does not hold (a filter hid it after a
  // batch or an undo): the grid empties, and the list has no chosen name.
  if (FShownName && FNames->RowOf(*FShownName) < 0) ResetGroupView();
  if (FShownGroup && FNames->RowOfListed(*FShownGroup) < 0) ResetGroupView();
}

void TForm1::RunClick(TObject*) {
  if (FSearching || FWorker) return;
  // A folder that cannot be searched is said so, with why, and the last result stays.
  const std::string folder = TypedFolder(Dir->text());
  if (const std::string why = WhyNotSearchable(folder); !why.empty()) {
    Beep(50, 50);
    MessageDlg("The folder cannot be searched:\n\n" + DisplayPath(folder) + "\n\n" + why, mtError, {mbOK}, 0);
    return;
  }
  ClearFileList();
  BeginSearch();
  FStopAsked = false;
  SearchNote->clear();
  SearchNote->setToolTip(QString());
  FLastKey = 0;
  FNames->Clear();
  ResetGroupView();
  Label1->clear();  // a run that records nothing must not show the last run's counts
  FSearch->SetMask(ToStd(Ext->currentText()));
  FSearch->SetFolder(folder);
  Run->setEnabled(false);
  FSearching = true;
  FRefresh->start();
  std::exception_ptr error;
  try {
    FSearch->Run();
  } catch (...) {
    error = std::current_exception();
  }
  FRefresh->stop();
  UpdateListAndCounter();
  ShowSearchNote();
  // By contents the walk is followed by the grouping, which beeps when it ends.
  const bool groupNext = !error && FByContent && !FStopAsked && !FCloseAfterRun;
  if (!error && !groupNext) Beep(500, 50);
  if (!groupNext) Match->setEnabled(true);
  // However the run ended, the button comes back; an error then goes to the default handler.
  Run->setEnabled(true);
  FSearching = false;
  ++FSearchCount;
  MarksChanged();  // a new search has no marks
  if (!error) {
    // The list takes the focus without choosing a name: a list without a current item would
    // make its first one current on focus, filling the grid unasked.
    if (!ListBox->currentIndex().isValid()) ListBox->setCurrentIndex(QModelIndex());
    ListBox->setFocus();
  } else {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      TApplication::HandleException(e);
    }
  }
  if (FCloseAfterRun) QTimer::singleShot(0, this, &QWidget::close);
  if (groupNext) StartContentSearch();
}

void TForm1::KvDirScanFileFound(TObject*, const std::string& Filename, int64_t Size, int, TDateTime Time) {
  FSearch->FileFound(Filename, Size, Time, FSearch->Scanner().FoundIdentity(),
                     FSearch->Scanner().FoundCtimeNs());
}

void TForm1::KvDirScanProgress(TObject*) {}

std::string TForm1::WhyNotSearchable(const std::string& AFolder) {
  if (AFolder.empty()) return "No folder is given.";
  const int fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return std::string();
}

void TForm1::ShowSearchNote() {
  // Beside the counter, whose text stays the counts: whether the run was stopped, and the
  // folders it could not read, named in the tooltip.
  QStringList parts;
  if (FStopAsked) parts << "Search stopped";
  const uint64_t skipped = FSearch->FoldersSkipped();
  QString names;
  if (skipped > 0) {
    parts << QString("%1 %2 could not be read").arg(skipped).arg(skipped == 1 ? "folder" : "folders");
    // A tooltip names the first thousand; the rest are counted.
    const std::vector<TSkippedFolder>& folders = FSearch->SkippedFolders();
    const size_t shown = std::min<size_t>(folders.size(), 1000);
    for (size_t i = 0; i < shown; ++i)
      names +=
          ShownPath(folders[i].Path) + ": " + QString::fromLocal8Bit(std::strerror(folders[i].Error)) + "\n";
    if (skipped > shown) names += QString("and %1 more").arg(skipped - shown);
  }
  SearchNote->setText(parts.join(QStringLiteral("; ")));
  SearchNote->setToolTip(names.trimmed());
}

void TForm1::sAboutClick(TObject*) { FKvAbout->ShowAboutBox("", true); }

void TForm1::DirKeyDown(TObject*, int& Key) {
  if (Key != VK_F2) return;
  // The box shows a path in the window's form; the picker works on its bytes.
  FPathDlg1->SetDirectory(TypedFolder(Dir->text()));
  if (FPathDlg1->Execute()) Dir->setText(ShownPath(FPathDlg1->Directory()));
}

void TForm1::FormKeyDown(TObject*, int& Key) {
  if (Key == VK_TAB && ControlOf(QApplication::focusWidget()) == DBGrid2) {
    Key = 0;
    ListBox->setFocus(Qt::TabFocusReason);
  }
}

void TForm1::FormKeyPress(TObject*, char32_t& Key) {
  FLastKey = Key;
  // Esc stops a search by contents too: the groups confirmed so far stay.
  if (Key == 27 && FContentSearching) FStopWork = true;
}

void TForm1::ExtKeyPress(TObject*, char32_t& Key) {
  if (Key != 13) return;
  Key = 0;
  // Posted, as the platform's next-control message: focus the next tab stop.
  QTimer::singleShot(0, this, [this] { focusNextChild(); });
}

void TForm1::FormResize(TObject*) {
  const int w = frameGeometry().width();
  sAbout->move(w - 30, sAbout->y());
  Run->move(w - 90, Run->y());
  // The box keeps its designed right edge (W - 97), also when wider texts moved it right.
  Dir->resize(std::max(1, w - 445 - (Dir->x() - DirLeft)), Dir->height());
}

void TForm1::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  FormResize(&FOwner);
}

void TForm1::closeEvent(QCloseEvent* AEvent) {
  // The run is a call nested in the search button's click: the window closes when it has
  // ended, and closing asks it to end.
  if (FSearching) {
    FCloseAfterRun = true;
    FSearch->Stop();
    AEvent->ignore();
    return;
  }
  // A batch ends between two files before the window closes.
  if (FWorker) {
    FCloseAfterRun = true;
    FStopWork = true;
    AEvent->ignore();
    return;
  }
  // No file is read for a closed window.
  FGroup->StopComparing();
  FPlaceAtClose = PlaceText();
  FMaximizedAtClose = isMaximized();
  QWidget::closeEvent(AEvent);
}

void TForm1::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  // Made normal once, the window's own normal geometry is right again.
  if (AEvent->type() == QEvent::WindowStateChange && !isMaximized() && !isFullScreen())
    FNormalPlace = QRect();
}
