// Preloaded into the window program by the benchmark (LD_PRELOAD): records when the page is
// requested and served, when its load commits and finishes, and when each command of the page is
// called and answered, without changing what the program does. Each record is one line
// "<CLOCK_MONOTONIC seconds> <event>" appended to the file named by VK_BENCH_TIMELINE.
//
// With VK_BENCH_SNAPSHOT set, it also writes a static copy of the page once the sidebar shows the
// version line: the drawn DOM with the stylesheet inlined and images as data addresses, so that a
// bare web view can draw the same first screen.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

// -2 means the file is not opened yet. -1 means VK_BENCH_TIMELINE is unset or could not be opened,
// and every mark is then dropped. Any other value is the descriptor, kept open for the rest of the
// process.
static int timeline_fd = -2;

// The line is built in one buffer and handed to a single write call on the append descriptor, so
// the timestamp and its event are never split.
static void mark(const char* fmt, ...) {
  if (timeline_fd == -2) {
    const char* path = getenv("VK_BENCH_TIMELINE");
    timeline_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  if (timeline_fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[512];
  // Nanoseconds are zero-padded to nine digits, for example "12.000345678 ".
  int n = snprintf(line, sizeof line, "%ld.%09ld ", (long)now.tv_sec, now.tv_nsec);
  va_list args;
  va_start(args, fmt);
  // vsnprintf returns the length it would have needed. The size given here keeps its text and NUL
  // within index 510.
  n += vsnprintf(line + n, sizeof line - (size_t)n - 1, fmt, args);
  va_end(args);
  // After the clamp, the newline lands at most at index 510, over the NUL. A record of any length
  // therefore ends in exactly one newline within the 512 bytes.
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  // A failed write loses the record and nothing else.
  if (write(timeline_fd, line, (size_t)n) < 0) return;
}

// Declares a static pointer, of the wrapped function's own type, in the enclosing function. It is
// looked up once with dlsym(RTLD_NEXT), which finds the next definition after this library, so the
// program's own call reaches GTK, GLib or WebKit. The macro declares a variable, so it must start
// its block.
#define REAL(name) static __typeof__(&name) real_##name; if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

// ---- page requests ----------------------------------------------------------------------------
struct scheme_hook {
  WebKitURISchemeRequestCallback callback;
  gpointer data;
  GDestroyNotify destroy;
};

// "served" is marked when the program's callback returns. That is the time of the answer only when
// the callback finishes the request before returning.
static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  struct scheme_hook* hook = data;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  mark("request %s", uri);
  hook->callback(request, hook->data);
  mark("served %s", uri);
}

// The program's destroy notify still gets its own data; the hook goes with it.
static void on_scheme_destroy(gpointer data) {
  struct scheme_hook* hook = data;
  if (hook->destroy) hook->destroy(hook->data);
  free(hook);
}

// The program's triple is moved into a hook, and WebKit registers the wrapper pair instead, so
// requests reach the same callback with the same data.
void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback, gpointer user_data,
                                            GDestroyNotify user_data_destroy_func) {
  REAL(webkit_web_context_register_uri_scheme);
  struct scheme_hook* hook = calloc(1, sizeof *hook);
  hook->callback = callback;
  hook->data = user_data;
  hook->destroy = user_data_destroy_func;
  real_webkit_web_context_register_uri_scheme(context, scheme, on_scheme_request, hook, on_scheme_destroy);
}

// ---- command calls and answers ----------------------------------------------------------------
#define MAX_CALLS 256
// The command name of each call id, kept so the answer line can name it. Only ids 0..255 are kept,
// and a later call with the same id overwrites the name.
static char call_names[MAX_CALLS][64];

// Reads the number after the first occurrence of `key`, for example 12 from {"id":12}. It gives -1
// when the key is absent and 0 when no digits follow it.
static long field_number(const char* text, const char* key) {
  const char* at = strstr(text, key);
  return at ? strtol(at + strlen(key), NULL, 10) : -1;
}

// Copies what follows `key` up to the next double quote, the end of the text or size - 1
// characters. It gives "" when the key is absent.
static void field_text(const char* text, const char* key, char* out, size_t size) {
  out[0] = 0;
  const char* at = strstr(text, key);
  if (!at) return;
  at += strlen(key);
  size_t n = 0;
  while (at[n] && at[n] != '"' && n + 1 < size) n++;
  memcpy(out, at, n);
  out[n] = 0;
}

typedef void (*message_handler)(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
// The program's handler for "vk" messages, set at the first connect of that signal.
static message_handler real_message_handler;

// Only string messages are marked, found by plain text search for "cmd" and "id". Every message,
// marked or not, then goes on unchanged to the program's handler.
static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    char cmd[64];
    field_text(text, "\"cmd\":\"", cmd, sizeof cmd);
    long id = field_number(text, "\"id\":");
    if (id >= 0 && id < MAX_CALLS) snprintf(call_names[id], sizeof call_names[id], "%s", cmd);
    mark("call %ld %s", id, cmd);
    g_free(text);
  }
  real_message_handler(manager, result, data);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

// g_signal_connect is a macro over this function, so the program's connects arrive here. Only the
// first "script-message-received::vk" connect is given on_message; every other connect passes
// through as asked.
gulong g_signal_connect_data(gpointer instance, const gchar* detailed_signal, GCallback handler, gpointer data,
                             GClosureNotify destroy_data, GConnectFlags flags) {
  REAL(g_signal_connect_data);
  if (strcmp(detailed_signal, "script-message-received::vk") == 0 && !real_message_handler) {
    real_message_handler = (message_handler)handler;
    handler = G_CALLBACK(on_message);
  }
  return real_g_signal_connect_data(instance, detailed_signal, handler, data, destroy_data, flags);
}

// The program answers a call with a script that starts with kResolve. The id comes right after it,
// and ",true," after the id marks success.
void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length,
                                         const char* world_name, const char* source_uri, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer user_data) {
  REAL(webkit_web_view_evaluate_javascript);
  static const char kResolve[] = "window.__VK__&&window.__VK__.resolve(";
  if (strncmp(script, kResolve, sizeof kResolve - 1) == 0) {
    // "window.__VK__&&window.__VK__.resolve(7,true,…" gives "answer 7 <name>". The same with false
    // gives "answer 7 <name> (rejected)". An id outside 0..255 is named "?".
    long id = strtol(script + sizeof kResolve - 1, NULL, 10);
    const char* ok = strchr(script + sizeof kResolve - 1, ',');
    mark("answer %ld %s%s", id, id >= 0 && id < MAX_CALLS ? call_names[id] : "?",
         ok && strncmp(ok, ",true,", 6) == 0 ? "" : " (rejected)");
  } else if (strstr(script, "__VK__.event(\"log://log\"")) {
    mark("log record to the page");
  }
  real_webkit_web_view_evaluate_javascript(view, script, length, world_name, source_uri, cancellable, callback,
                                           user_data);
}

// ---- page load and the static snapshot ---------------------------------------------------------
static const char kSnapshotScript[] =
    "(() => { try {"
    "  if (!document.querySelector('.wb-brand small')) return '';"
    "  const css = [...document.styleSheets].map(s => [...s.cssRules].map(r => r.cssText).join('\\n')).join('\\n');"
    "  const body = document.body.cloneNode(true);"
    "  body.querySelectorAll('script').forEach(s => s.remove());"
    "  const live = [...document.body.querySelectorAll('img')];"
    "  body.querySelectorAll('img').forEach((img, i) => {"
    "    const src = live[i];"
    "    if (!src || src.src.startsWith('data:')) return;"
    "    const c = document.createElement('canvas');"
    "    c.width = src.naturalWidth || 36; c.height = src.naturalHeight || 36;"
    "    c.getContext('2d').drawImage(src, 0, 0);"
    "    img.setAttribute('src', c.toDataURL('image/png'));"
    "  });"
    "  return '<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>VolaKesti</title><style>' +"
    "    css + '</style></head>' + body.outerHTML + '</html>';"
    "} catch (e) { return ''; } })()";

// The snapshot script returns "" until '.wb-brand small' exists, and on any error. Otherwise it
// returns the body without scripts and with every stylesheet inlined. Each image not already a
// data address is drawn, in document order, onto a canvas and replaced by its PNG.
static gboolean take_snapshot(gpointer view);

// A non-empty result overwrites the VK_BENCH_SNAPSHOT file and ends the attempts. An empty or
// failed result schedules another try in 50 ms, so tries repeat until the version line is drawn. A
// file that cannot be opened ends them with nothing written.
static void on_snapshot_retry(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    mark("snapshot failed: %s", error->message);
    g_error_free(error);
  }
  // NULL when the evaluation gave no value or one that is not a string.
  char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : NULL;
  if (text && *text) {
    FILE* out = fopen(getenv("VK_BENCH_SNAPSHOT"), "w");
    if (out) {
      fputs(text, out);
      fclose(out);
      mark("snapshot written");
    }
  } else {
    g_timeout_add(50, take_snapshot, view);
  }
  g_free(text);
  if (value) g_object_unref(value);
}

// Calls the real evaluate, so the snapshot script does not pass the answer check in the wrapper.
// G_SOURCE_REMOVE makes each timeout fire once; any further try is scheduled by on_snapshot_retry.
static gboolean take_snapshot(gpointer view) {
  REAL(webkit_web_view_evaluate_javascript);
  real_webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kSnapshotScript, -1, NULL, NULL, NULL,
                                           on_snapshot_retry, NULL);
  return G_SOURCE_REMOVE;
}

// The names are indexed by the event's value, which runs started, redirected, committed, finished
// as 0 to 3. The first snapshot try comes 50 ms after the load finishes.
static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  static const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
  mark("%s", names[event]);
  if (event == WEBKIT_LOAD_FINISHED && getenv("VK_BENCH_SNAPSHOT")) g_timeout_add(50, take_snapshot, view);
}

// The handler is connected before the real load starts, so "load started" is seen too. Each call
// connects one more handler, so a view loaded twice marks each event twice.
void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  REAL(webkit_web_view_load_uri);
  REAL(g_signal_connect_data);
  mark("page load asked %s", uri);
  real_g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), NULL, NULL, 0);
  real_webkit_web_view_load_uri(view, uri);
}

// Only windows are marked, and before they are shown.
void gtk_widget_show_all(GtkWidget* widget) {
  REAL(gtk_widget_show_all);
  if (GTK_IS_WINDOW(widget)) mark("window shown");
  real_gtk_widget_show_all(widget);
}

// Runs when the library is loaded, before the program's main, so this is the first point of the
// timeline; it also opens the timeline file.
__attribute__((constructor)) static void started(void) { mark("process started"); }
