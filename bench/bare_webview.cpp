// The yardstick for the start-up benchmark: a bare WebKitGTK window, 1280 x 800 and centred like the
// launcher's, loading one static page with the same wordmark.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><style>"
    "html,body{height:100%;margin:0;background:#16171d;overflow:hidden}"
    "body{display:flex;align-items:center;justify-content:center}"
    "div{font:30px serif;letter-spacing:.35em;color:#c9a86a;margin-bottom:60px}"
    "</style></head><body><div>ORVELLIN</div></body></html>";
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
