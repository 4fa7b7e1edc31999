#include "qt/FolderBrowserDialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>

#include "qt/Dialogs.h"
#include "qt/FolderModel.h"
#include "qt/Text.h"
#include "rtl/SysUtils.h"

namespace {

// Paths here are the file system's bytes, never re-encoded: a name need not be UTF-8.
std::string Parent(const std::string& APath) {
  if (APath == "/") return std::string();
  const size_t slash = APath.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : APath.substr(0, slash);
}

// True when AAncestor is APath or a folder above it.
bool IsAncestorOrSelf(const std::string& AAncestor, const std::string& APath) {
  if (AAncestor == APath) return true;
  if (AAncestor == "/") return APath.starts_with('/');
  return APath.starts_with(AAncestor) && APath.size() > AAncestor.size() && APath[AAncestor.size()] == '/';
}

// APath made absolute (from the current folder) with ".", ".." and doubled "/" resolved
// by name, without a trailing "/".
std::string AbsoluteClean(const std::string& APath) {
  std::string path = APath;
  if (!path.starts_with('/')) {
    char cwd[4096];
    path = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + path;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    const size_t end = std::min(path.find('/', i), path.size());
    const std::string part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string r;
  for (const std::string& p : parts) r += "/" + p;
  return r.empty() ? std::string("/") : r;
}

bool Exists(const std::string& APath, bool& AIsDir) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) return false;
  AIsDir = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace

TFolderBrowserDialog::THooks& TFolderBrowserDialog::TestHooks() {
  static THooks hooks;
  return hooks;
}

TFolderBrowserDialog::TFolderBrowserDialog(const TFolderBrowserOptions& AOptions,
                                           TFolderBrowserClient& AClient, TFolderBrowser& ABrowser,
                                           QWidget* AParent)
    : QDialog(AParent), FOptions(AOptions), FClient(AClient), FBrowser(ABrowser), FRoot(AOptions.Root) {
  setWindowTitle(FOptions.Title.empty() ? QStringLiteral("Browse for Folder") : DisplayText(FOptions.Title));
  setModal(true);

  BuildModel();
  BuildControls();
  BuildLayout();
  UpdateOk();
}

void TFolderBrowserDialog::BuildModel() {
  FIconProvider = std::make_unique<QFileIconProvider>();
  FIconProvider->setOptions(QFileIconProvider::DontUseCustomDirectoryIcons);
  // Hidden entries are left out; a path asked for by name (the root, a start folder) is
  // shown all the same.
  FModel =
      std::make_unique<TFolderModel>(FOptions.Flags.Contains(pdfBrowseIncludeFiles), FIconProvider.get());
}

void TFolderBrowserDialog::BuildControls() {
  FTitleLabel = new QLabel(DisplayText(FOptions.Title), this);
  FTitleLabel->setTextFormat(Qt::PlainText);  // a caller's text, never markup
  FTitleLabel->setWordWrap(true);
  FTitleLabel->setVisible(!FOptions.Title.empty());

  FTree = new QTreeView(this);
  FTree->setModel(FModel.get());
  // The root is the single top item, so it can be chosen itself: the tree starts at its
  // parent and hides the root's siblings ("/" is already alone at the top).
  FTopParent = FModel->IndexOf(Parent(FRoot));
  FTree->setRootIndex(FTopParent);
  if (FTopParent.isValid()) {
    connect(FModel.get(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& AParent, int AFirst, int ALast) {
              if (AParent == FTopParent) HideRootSiblings(AFirst, ALast);
            });
    HideRootSiblings(0, FModel->rowCount(FTopParent) - 1);
  }
  FTree->setHeaderHidden(true);
  FTree->setUniformRowHeights(true);  // keeps a folder of 100,000 rows cheap to lay out
  FTree->setSelectionMode(QAbstractItemView::SingleSelection);
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  FTree->header()->setStretchLastSection(false);
  FTree->expand(FModel->IndexOf(FRoot));
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    CurrentChanged();
    KeepNamesInView();
  });
  BuildFollowing();

  if (FOptions.Flags.Contains(pdfEditBox)) {
    FEditBox = new QLineEdit(this);
    FEditBox->setClearButtonEnabled(false);
  }

  FStatusLine = new QLabel(this);
  FStatusLine->setTextFormat(Qt::PlainText);
  FStatusLine->setMinimumWidth(1);
  FStatusLine->setFrameShape(QFrame::StyledPanel);
  FStatusLine->setFrameShadow(QFrame::Sunken);

  FOk = new QPushButton(QStringLiteral("OK"), this);
  FOk->setDefault(true);
  FCancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(FOk, &QPushButton::clicked, this, [this] { AcceptClicked(); });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFolderBrowserDialog::BuildLayout() {
  const int ppi = PixelsPerInch();
  const TPathDlgRect rowRect =
      PathDlgCreateButtonRect(ppi, 0, style()->pixelMetric(QStyle::PM_TitleBarHeight));
  auto* layout = new QVBoxLayout(this);
  // The bottom margin matches the extra buttons' place (their bottom edge is 8 pixels above
  // the window's at 96 dots per inch), so OK and Cancel line up with them.
  const int margin = ppi * 12 / 96;
  layout->setContentsMargins(margin, margin, margin, std::max(0, -(rowRect.Top + rowRect.Height)));
  layout->setSpacing(ppi * 6 / 96);
  layout->addWidget(FTitleLabel);
  layout->addWidget(FTree, 1);
  if (FEditBox) layout->addWidget(FEditBox);
  layout->addWidget(FStatusLine);
  auto* row = new QHBoxLayout;
  FButtonSpace = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  row->addSpacerItem(FButtonSpace);
  row->addStretch(1);
  for (QPushButton* b : {FOk, FCancel}) {
    b->setFixedHeight(rowRect.Height);
    b->setMinimumWidth(ppi * 75 / 96);
    row->addWidget(b);
  }
  layout->addLayout(row);
  resize(ppi * 360 / 96, ppi * 440 / 96);
}

void TFolderBrowserDialog::BuildFollowing() {
  // Listings and sorts that arrive after the selection was made move its row: keep it in
  // view until the user takes over the scrolling.
  FFollowTimer = new QTimer(this);
  FFollowTimer->setSingleShot(true);
  FFollowTimer->setInterval(0);
  connect(FFollowTimer, &QTimer::timeout, this, [this] {
    if (FFollowSelection) ScrollToCurrent();
  });
  auto follow = [this] {
    if (FFollowSelection) FFollowTimer->start();
  };
  connect(FModel.get(), &QAbstractItemModel::layoutChanged, this, follow);
  connect(FModel.get(), &QAbstractItemModel::rowsInserted, this, follow);
  FTree->viewport()->installEventFilter(this);
  FTree->installEventFilter(this);
  for (QScrollBar* bar : {FTree->verticalScrollBar(), FTree->horizontalScrollBar()})
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] { FFollowSelection = false; });
  // The column widens as rows are laid out, after the sideways place was chosen.
  connect(FTree->horizontalScrollBar(), &QAbstractSlider::rangeChanged, this, [this] {
    if (FFollowSelection) KeepNamesInView();
  });
}

TFolderBrowserDialog::~TFolderBrowserDialog() {
  // The view lets go of the model before it goes.
  FTree->setModel(nullptr);
}

void TFolderBrowserDialog::HideRootSiblings(int AFirst, int ALast) {
  for (int row = AFirst; row <= ALast; ++row)
    if (FModel->PathOf(FModel->index(row, 0, FTopParent)) != FRoot)
      FTree->setRowHidden(row, FTopParent, true);
}

int TFolderBrowserDialog::PixelsPerInch() const {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  return s ? static_cast<int>(std::lround(s->logicalDotsPerInch())) : 96;
}

void TFolderBrowserDialog::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  if (FInitialized) return;
  // Centred before it appears; the picker hears of the opening once the modal loop runs.
  Centre();
  FInitialized = true;
  QMetaObject::invokeMethod(
      this, [this] { Initialize(); }, Qt::QueuedConnection);
}

void TFolderBrowserDialog::Initialize() {
  FClient.BrowserInitialized(FBrowser);
  if (!FReported) CurrentChanged();  // the status line shows the selection in any case
  if (auto& hook = TestHooks().Opened; hook && !FClosing) hook(*this);
}

void TFolderBrowserDialog::Centre() {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect screenRect = s->geometry();
  const QRect frame = frameGeometry();
  move(screenRect.x() + screenRect.width() / 2 - frame.width() / 2,
       screenRect.y() + screenRect.height() / 2 - frame.height() / 2);
}

QModelIndex TFolderBrowserDialog::NearestItem(const std::string& APath) {
  std::string path = AbsoluteClean(APath);
  if (!IsAncestorOrSelf(FRoot, path)) path = FRoot;
  for (std::string p = path; !p.empty() && IsAncestorOrSelf(FRoot, p); p = Parent(p)) {
    // A file is no item of a tree of folders: its folder stands for it.
    const QModelIndex item = FModel->IndexOf(p);
    if (item.isValid()) return item;
  }
  return FModel->IndexOf(FRoot);
}

void TFolderBrowserDialog::SetSelection(const std::string& APath) {
  const QModelIndex item = NearestItem(APath);
  if (!item.isValid()) return;
  FTree->setCurrentIndex(item);
  ScrollToCurrent();
  FFollowSelection = true;
  CurrentChanged();
}

void TFolderBrowserDialog::ScrollToCurrent() {
  if (!FTree->currentIndex().isValid()) return;
  FTree->scrollTo(FTree->currentIndex(), QAbstractItemView::PositionAtCenter);
  KeepNamesInView();
}

void TFolderBrowserDialog::KeepNamesInView() {
  // The view centres a column wider than itself, which cuts off the start of every name
  // for the sake of one long one. Names read from their start: scroll sideways only as far
  // as the current row needs to be seen from its left edge.
  const QModelIndex current = FTree->currentIndex();
  if (!current.isValid()) return;
  QScrollBar* bar = FTree->horizontalScrollBar();
  const int left = FTree->visualRect(current).left() + bar->value();
  const bool fits = left <= FTree->viewport()->width() / 2;
  bar->setValue(fits ? 0 : left - FTree->indentation());
}

bool TFolderBrowserDialog::eventFilter(QObject* AWatched, QEvent* AEvent) {
  switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      if (AWatched == FTree || AWatched == FTree->viewport()) FFollowSelection = false;
      break;
    case QEvent::Resize:
      // The one column is as wide as its longest name but never narrower than the view,
      // so the selection bar spans the row and long names still scroll sideways.
      if (AWatched == FTree->viewport()) FTree->header()->setMinimumSectionSize(FTree->viewport()->width());
      break;
    default:
      break;
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

std::string TFolderBrowserDialog::SelectedPath() const { return FModel->PathOf(FTree->currentIndex()); }

QModelIndex TFolderBrowserDialog::ItemOf(const std::string& APath) {
  return FModel->IndexOf(AbsoluteClean(APath));
}

void TFolderBrowserDialog::CurrentChanged() {
  UpdateOk();
  if (!FInitialized) return;
  const std::string path = SelectedPath();
  if (FEditBox) FEditBox->setText(ShownPath(path));
  if (FReported && path == FLastReported) return;
  FReported = true;
  FLastReported = path;
  FClient.BrowserSelChanged(FBrowser, path);
}

void TFolderBrowserDialog::UpdateOk() {
  const QModelIndex current = FTree->currentIndex();
  bool ok = current.isValid();
  if (ok && FOptions.Flags.Contains(pdfReturnOnlyFSDirs)) ok = FModel->IsDir(current);
  // With an edit box a typed path may be chosen even when the tree has no selection.
  FOk->setEnabled(ok || FEditBox);
}

void TFolderBrowserDialog::AcceptClicked() {
  if (FClosing) return;
  std::string chosen = SelectedPath();
  if (FEditBox) {
    // The box holds a path in the shown form; its bytes are read back from it.
    const std::string typed = ReadDisplayPath(ToStd(FEditBox->text().trimmed()));
    if (!typed.empty() && typed != chosen) {
      const std::string base = chosen.empty() ? FRoot : chosen;
      const std::string target = AbsoluteClean(typed.starts_with('/') ? typed : base + "/" + typed);
      bool isDir = false;
      // A typed path is bound by the root as the tree is.
      const bool fits = Exists(target, isDir) && IsAncestorOrSelf(FRoot, target) &&
                        (isDir || !FOptions.Flags.Contains(pdfReturnOnlyFSDirs));
      if (fits) {
        chosen = target;
      } else if (FOptions.Flags.Contains(pdfValidate)) {
        FClient.BrowserValidateFailed(FBrowser, typed);
        return;
      }
    }
  }
  bool isDir = false;
  if (chosen.empty() || !Exists(chosen, isDir)) return;
  if (FOptions.Flags.Contains(pdfReturnOnlyFSDirs) && !isDir) return;
  FChosenPath = chosen;
  FChosenIsFolder = isDir;
  accept();
}

void TFolderBrowserDialog::SetStatusText(const std::string& AText) {
  FStatusText = AText;
  FStatusLine->setToolTip(ShownPath(AText));
  ElideStatus();
}

void TFolderBrowserDialog::ElideStatus() {
  const int width = FStatusLine->contentsRect().width() - 2 * FStatusLine->margin() - 4;
  const QString text = ShownPath(FStatusText);
  FStatusLine->setText(FStatusLine->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(width, 1)));
}

void TFolderBrowserDialog::AddButtons(bool ACreate, bool ADelete) {
  if (ACreate && !FCreate) {
    FCreate = new QPushButton(QStringLiteral("Create"), this);
    connect(FCreate, &QPushButton::clicked, this,
            [this] { FClient.BrowserCommand(FBrowser, PathDlgCreateCommand); });
  }
  if (ADelete && !FDelete) {
    FDelete = new QPushButton(QStringLiteral("Delete"), this);
    connect(FDelete, &QPushButton::clicked, this,
            [this] { FClient.BrowserCommand(FBrowser, PathDlgDeleteCommand); });
  }
  // Tab order: tree, (edit box), the extra buttons, OK, Cancel. A focused extra button acts
  // on Enter (auto-default); elsewhere Enter is OK.
  QWidget* previous = FEditBox ? static_cast<QWidget*>(FEditBox) : FTree;
  for (QPushButton* b : {FCreate, FDelete, FOk}) {
    if (!b) continue;
    b->setAutoDefault(b != FOk);
    setTabOrder(previous, b);
    previous = b;
  }
  FOk->setDefault(true);
  PlaceButtons();
  for (QPushButton* b : {FCreate, FDelete})
    if (b) b->show();
}

void TFolderBrowserDialog::PlaceButtons() {
  const int ppi = PixelsPerInch();
  const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
  int right = 0;
  if (FCreate) {
    const TPathDlgRect r = PathDlgCreateButtonRect(ppi, height(), caption);
    FCreate->setGeometry(r.Left, r.Top, r.Width, r.Height);
    right = std::max(right, r.Left + r.Width);
  }
  if (FDelete) {
    const TPathDlgRect r = PathDlgDeleteButtonRect(ppi, height(), caption);
    FDelete->setGeometry(r.Left, r.Top, r.Width, r.Height);
    right = std::max(right, r.Left + r.Width);
  }
  // Keep OK and Cancel clear of them.
  const int space = right == 0 ? 0 : right - layout()->contentsMargins().left();
  if (FButtonSpace->sizeHint().width() != space) {
    FButtonSpace->changeSize(space, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout()->invalidate();
  }
}

void TFolderBrowserDialog::resizeEvent(QResizeEvent* AEvent) {
  QDialog::resizeEvent(AEvent);
  PlaceButtons();
  ElideStatus();
}

void TFolderBrowserDialog::CloseCancelled() {
  if (FClosing) return;
  FClosing = true;
  // Like a key press through the input queue: the dialog closes after the running handler.
  QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

std::string TFolderBrowserDialog::InputBox(const std::string& ACaption, const std::string& APrompt,
                                           const std::string& ADefault) {
  if (auto& hook = TestHooks().InputBox) {
    const std::optional<std::string> answer = hook(ACaption, APrompt);
    return answer ? *answer : ADefault;
  }
  QInputDialog box(this);
  box.setWindowTitle(DisplayText(ACaption));
  box.setLabelText(DisplayText(APrompt));
  box.setTextValue(ToQ(ADefault));
  for (QLabel* label : box.findChildren<QLabel*>())
    label->setTextFormat(Qt::PlainText);  // a path is no markup
  return box.exec() == QDialog::Accepted ? ToStd(box.textValue()) : ADefault;
}

bool TFolderBrowserDialog::ConfirmYesNo(const std::string& AText) {
  if (auto& hook = TestHooks().Confirm) return hook(AText);
  return MessageDlg(AText, mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
}

void TFolderBrowserDialog::ShowMessage(const std::string& AText) {
  if (auto& hook = TestHooks().Message) {
    hook(AText);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), DisplayText(AText), QMessageBox::Ok,
                  this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool TQtFolderBrowser::Open(const TFolderBrowserOptions& AOptions, TFolderBrowserClient& AClient,
                            std::string& AChosen, bool& AIsFolder) {
  TFolderBrowserDialog dialog(AOptions, AClient, *this, QApplication::activeWindow());
  FDialog = &dialog;
  const int result = dialog.exec();
  FDialog = nullptr;
  if (result != QDialog::Accepted) return false;
  AChosen = dialog.ChosenPath();
  AIsFolder = dialog.ChosenIsFolder();
  return true;
}

void TQtFolderBrowser::Centre() {
  if (FDialog) FDialog->Centre();
}

void TQtFolderBrowser::SetSelection(const std::string& APath) {
  if (FDialog) FDialog->SetSelection(APath);
}

void TQtFolderBrowser::SetStatusText(const std::string& AText) {
  if (FDialog) FDialog->SetStatusText(AText);
}

void TQtFolderBrowser::AddButtons(bool ACreate, bool ADelete) {
  if (FDialog) FDialog->AddButtons(ACreate, ADelete);
}

void TQtFolderBrowser::Close() {
  if (FDialog) FDialog->CloseCancelled();
}

std::string TQtFolderBrowser::InputBox(const std::string& ACaption, const std::string& APrompt,
                                       const std::string& ADefault) {
  return FDialog ? FDialog->InputBox(ACaption, APrompt, ADefault) : ADefault;
}

bool TQtFolderBrowser::ConfirmYesNo(const std::string& AText) {
  return FDialog && FDialog->ConfirmYesNo(AText);
}

void TQtFolderBrowser::ShowMessage(const std::string& AText) {
  if (FDialog) FDialog->ShowMessage(AText);
}

void TQtFolderBrowser::MessageBeep() { QApplication::beep(); }

void InstallFolderBrowser() {
  TPathDlg::SetDefaultBrowserFactory([] { return std::make_unique<TQtFolderBrowser>(); });
}
