/*
 * Scans the fields of a structured GLib message for its domain and text and passes them on as one
 * log event. The writer looks for a running logger at each message, so a logger may start or stop
 * after the writer is installed.
 */
#include "shell/gtk/glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include "core/log.hpp"

namespace orv::shell::gtk {

namespace {

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer user_data) {
    if (!log::running()) return g_log_writer_default(flags, fields, n, user_data);
    std::string_view domain = "glib", message;
    for (gsize i = 0; i < n; ++i) {
        // GLib gives the length -1 to NUL-terminated text; 0 or more means counted bytes, which
        // need not end in a NUL and so must not be read as a string.
        if (fields[i].length >= 0) continue;  // only text fields
        const char* v = static_cast<const char*>(fields[i].value);
        if (!v) continue;
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = v;
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = v;
    }
    log::Level level = log::Level::Debug;
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) level = log::Level::Error;
    else if (flags & G_LOG_LEVEL_WARNING) level = log::Level::Warn;
    else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) level = log::Level::Info;
    log::event(level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
    // GLib takes one writer per process and aborts on a second; ours forwards to whatever logger is current.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });
}

}  // namespace orv::shell::gtk
