#pragma once
// The real main window on the offscreen platform, with the sound, the error box and the
// settings file replaced so tests can observe them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ScopedHook.h"
#include "TempTree.h"
#include "about/KvAbout.h"
#include "about/KvAboutBox.h"
#include "app/NameListModel.h"
#include "app/Unit1.h"
#include "qt/Application.h"
#include "qt/FolderBrowserDialog.h"
#include "rtl/Hooks.h"

class TWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TWINSWEEP_REGISTRY", (Settings.Root() + "/registry.reg").c_str(), 1);
    // Every pump runs the events, so a key sent by a timer arrives during the first folder.
    Hooks.Add(TScopedHook::Through(ProcessMessagesHook, SetProcessMessagesHook,
                                   [] { QCoreApplication::processEvents(); }));
    Hooks.Add(TScopedHook::Through(BeepHook, SetBeepHook, [this](unsigned f, unsigned ms) {
      Beeps.push_back({f, ms});
    }));
    Hooks.Add(TScopedHook::Replace(TApplication::OnShowException(),
                                   [this](const std::string& m) { Errors.push_back(m); }));
    Hooks.Add(TScopedHook::Through(TPathDlg::DefaultBrowserFactory, TPathDlg::SetDefaultBrowserFactory));
    Hooks.Add(TScopedHook::Through(TKvAbout::DefaultAboutPresenter, TKvAbout::SetDefaultAboutPresenter));
    InstallFolderBrowser();
    InstallAboutBox();
    Form = std::make_unique<TForm1>();
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }
  void TearDown() override {
    Form.reset();
    Hooks.Restore();
  }

  void Search(const std::string& ADir, const QString& AMask = "*.*", const QString& ASiz = "0") {
    Form->Dir->setText(QString::fromStdString(ADir));
    Form->Ext->setEditText(AMask);
    Form->Siz->setEditText(ASiz);
    QTest::mouseClick(Form->Run, Qt::LeftButton);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> r;
    for (int i = 0; i < Form->ListBoxItems()->Count(); ++i) r.push_back(Form->ListBoxItems()->Text(i));
    return r;
  }

  TTempTree Settings;
  TScopedHooks Hooks;  // declared before Form: put back after the window is gone
  std::unique_ptr<TForm1> Form;
  std::vector<std::pair<unsigned, unsigned>> Beeps;
  std::vector<std::string> Errors;
};
