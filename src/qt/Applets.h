#pragma once
// The desktop's settings panels that the about box's underlined captions open: system
// details, display, network and region. The running desktop's own tool is preferred
// (XDG_CURRENT_DESKTOP), then any known tool that is installed; with none, nothing happens.
// Programs are started detached and directly, never through a shell.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

enum class TApplet { apSystem, apDisplay, apNetwork, apRegion };

struct TAppletCommand {
  QString Program;  // full path of the installed tool
  QStringList Arguments;
};

// The command that opens the panel, or nothing when no known tool is installed.
std::optional<TAppletCommand> FindAppletCommand(TApplet AApplet);

// Opens the panel if a tool for it is installed; reports nothing either way.
void StartApplet(TApplet AApplet);

// Test hook: when set, StartApplet hands the found command to it instead of starting it.
std::function<void(const TAppletCommand&)>& OnStartApplet();
