/* A WebKitGTK web view that loads the page given as argv[1] and prints the page's title once it
 * starts with "DONE "; exits 1 after 120 seconds without one. */
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GMainLoop *loop;
static int status = 1;

static void on_title(WebKitWebView *view, GParamSpec *spec, gpointer data) {
  const char *title = webkit_web_view_get_title(view);
  if (title && strncmp(title, "DONE ", 5) == 0) {
    printf("%s\n", title + 5);
    status = 0;
    g_main_loop_quit(loop);
  }
}

static gboolean on_timeout(gpointer data) {
  fprintf(stderr, "no answer from the page in 120 s\n");
  g_main_loop_quit(loop);
  return FALSE;
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  gtk_init(&argc, &argv);
  loop = g_main_loop_new(NULL, FALSE);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  webkit_web_view_load_uri(view, argv[1]);
  g_timeout_add_seconds(120, on_timeout, NULL);
  g_main_loop_run(loop);
  return status;
}
