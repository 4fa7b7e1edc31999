#pragma once
// The program's icon, bundled as a Qt resource.
#include <QIcon>

// The icon in every bundled size but the small one (the about component adds that from
// ":/SMALLICON", as the application's small icon).
QIcon ProgramIcon();

// Makes ProgramIcon() the application's icon: every window without one of its own shows it,
// the main window, the about box and the folder picker among them.
void InstallProgramIcon();
