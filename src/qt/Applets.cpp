/*
 * Turns one of four settings panels into a command for an installed desktop tool and starts it.
 * FindAppletCommand walks the panel's table twice, first for the desktops named in the environment
 * and then for any tool at all, and Installed turns a table row into a full path with arguments.
 * StartApplet passes the result to the hook if one is set, otherwise to a detached process.
 * Nothing is cached, so each call searches for the programs again.
 */
#include "qt/Applets.h"

#include <QProcess>
#include <QStandardPaths>
#include <array>
#include <vector>

namespace {

struct TAppletTool {
  const char* Desktop;  // as XDG_CURRENT_DESKTOP names it
  const char* Program;
  const char* Argument;  // nullptr: the tool's start page
};

// Per panel, the known tools in order of preference when the desktop is unknown.
const std::vector<TAppletTool>& ToolsFor(TApplet AApplet) {
  // The lists stand in the order of TApplet's enumerators, because the enumerator's value is the
  // index: apNetwork is 2 and picks the third list. A new panel needs its list at the matching
  // place.
  static const std::array<std::vector<TAppletTool>, 4> tools = {{
      // apSystem
      {{"GNOME", "gnome-control-center", "info-overview"},
       {"KDE", "systemsettings", "kcm_about-distro"},
       {"KDE", "systemsettings5", "kcm_about-distro"},
       {"XFCE", "xfce4-about", nullptr},
       {"X-Cinnamon", "cinnamon-settings", "info"},
       {"MATE", "mate-control-center", nullptr},
       {"LXQt", "lxqt-config", nullptr}},
      // apDisplay
      {{"GNOME", "gnome-control-center", "display"},
       {"KDE", "systemsettings", "kcm_kscreen"},
       {"KDE", "systemsettings5", "kcm_kscreen"},
       {"XFCE", "xfce4-display-settings", nullptr},
       {"X-Cinnamon", "cinnamon-settings", "display"},
       {"MATE", "mate-display-properties", nullptr},
       {"LXQt", "lxqt-config-monitor", nullptr}},
      // apNetwork
      {{"GNOME", "gnome-control-center", "network"},
       {"KDE", "systemsettings", "kcm_networkmanagement"},
       {"KDE", "systemsettings5", "kcm_networkmanagement"},
       {"X-Cinnamon", "cinnamon-settings", "network"},
       {"", "nm-connection-editor", nullptr}},
      // apRegion
      {{"GNOME", "gnome-control-center", "region"},
       {"KDE", "systemsettings", "kcm_regionandlang"},
       {"KDE", "systemsettings5", "kcm_regionandlang"},
       {"XFCE", "xfce4-settings-manager", nullptr},
       {"X-Cinnamon", "cinnamon-settings", nullptr},
       {"MATE", "mate-control-center", nullptr},
       {"LXQt", "lxqt-config-locale", nullptr}},
  }};
  return tools[static_cast<size_t>(AApplet)];
}

std::optional<TAppletCommand> Installed(const TAppletTool& ATool) {
  // findExecutable searches PATH and gives an empty string when the program isn't there, which
  // makes the caller try the next row.
  const QString path = QStandardPaths::findExecutable(QString::fromLatin1(ATool.Program));
  if (path.isEmpty()) return std::nullopt;
  TAppletCommand command{path, {}};
  if (ATool.Argument) command.Arguments << QString::fromLatin1(ATool.Argument);
  return command;
}

}  // namespace

std::optional<TAppletCommand> FindAppletCommand(TApplet AApplet) {
  const std::vector<TAppletTool>& tools = ToolsFor(AApplet);
  // The variable may hold several names separated by colons. With "ubuntu:GNOME", "ubuntu" matches
  // no row and "GNOME" then picks gnome-control-center. Empty parts are dropped, so the row with
  // an empty desktop name can't match here and is reached only by the second pass.
  const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(':', Qt::SkipEmptyParts);
  for (const QString& desktop : desktops)
    for (const TAppletTool& tool : tools)
      if (desktop.compare(QLatin1String(tool.Desktop), Qt::CaseInsensitive) == 0)
        if (auto command = Installed(tool)) return command;
  // Also reached when the running desktop has rows but none of their programs is installed.
  for (const TAppletTool& tool : tools)
    if (auto command = Installed(tool)) return command;
  return std::nullopt;
}

std::function<void(const TAppletCommand&)>& OnStartApplet() {
  static std::function<void(const TAppletCommand&)> hook;
  return hook;
}

void StartApplet(TApplet AApplet) {
  const std::optional<TAppletCommand> command = FindAppletCommand(AApplet);
  if (!command) return;
  if (auto& hook = OnStartApplet()) {
    hook(*command);
    return;
  }
  QProcess::startDetached(command->Program, command->Arguments);
}
