#pragma once
// The about box: the product's name, version, copyright and comments over a summary of the
// machine. TKvAbout::ShowAboutBox shows it modally through the presenter that
// InstallAboutBox puts in place; any character key closes it. With applets allowed, the
// four underlined captions open the desktop's matching settings panel.
#include <QDialog>
#include <QMargins>
#include <QString>
#include <string>

#include "rtl/Component.h"
#include "rtl/Set.h"

class QFrame;
class TKvAbout;
class QLabel;
class QPlainTextEdit;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum class TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;

class TKvAboutBox : public QDialog {
  Q_OBJECT
 public:
  // Builds the controls, then runs FormCreate (the hourglass cursor, the disk line, the
  // icon). The box has no parent: it belongs to the application, centred on the screen.
  explicit TKvAboutBox(QWidget* AOwner = nullptr);
  ~TKvAboutBox() override;

  // Controls, in the order the box declares them (public, so tests drive the real ones).
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QLabel* Copyright = nullptr;
  QFrame* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* OSName = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* CPUName = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Memory = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* DiskFree0 = nullptr;
  QLabel* Icon = nullptr;
  QLabel* VFile = nullptr;
  QLabel* VProduct = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* SysDir = nullptr;
  QLabel* WinDir = nullptr;
  QLabel* TmpDir = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label12 = nullptr;
  QLabel* Label13 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Comp = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* User = nullptr;
  QPlainTextEdit* LComment = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* MemApp = nullptr;
  QLabel* Label10 = nullptr;
  QLabel* Display = nullptr;

  // Handlers, as the box binds them.
  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormKeyPress(TObject* Sender, char32_t& Key);
  void IconMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void IconMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Label1Click(TObject* Sender);
  void Label6Click(TObject* Sender);
  void Label7Click(TObject* Sender);
  void Label10Click(TObject* Sender);

  bool AllowApplets() const { return FAllowApplets; }

  // Fills the box from AAbout's identity and the probes' figures, with AExtraText under the
  // comments, and fits its width to the texts.
  void Fill(const TKvAbout& AAbout, const std::string& AExtraText, bool AAllowApplets);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;

 private:
  void CreateControls();
  // Value labels grow with their texts; the box widens (never narrows) so none is cut off,
  // up to the screen's free width: a value longer than that is shortened in the middle and
  // shows its whole text as a tooltip.
  void FitToTexts();
  // The widest the box may be: the screen's free width, less the window frame.
  int WidestWidth() const;
  QMargins FrameMargins() const;
  // Fits the texts with the frame known now and centres the box on the screen's free part.
  void PlaceOnScreen();

  QString FSavedCopyright;  // the Copyright caption while the hidden text is shown
  bool FAllowApplets = false;
  bool FWaitCursor = false;  // the hourglass is up until the box is first shown
};

// Makes this box the about box of every TKvAbout without a presenter of its own (the
// default presenter). Call once the QApplication exists.
void InstallAboutBox();
