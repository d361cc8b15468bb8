#pragma once
// GLib's messages (and those of the GTK and WebKit stack above it) join the launcher's log.

namespace orv::shell::gtk {

// Installs the bridge once per process; later calls do nothing. While a logger runs, each message is an
// event under its GLib domain (ERROR and CRITICAL as Error, WARNING as Warn, MESSAGE and INFO as Info,
// the rest Debug); without one, GLib's default writer takes it.
void route_glib_log();

}  // namespace orv::shell::gtk
