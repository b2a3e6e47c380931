#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app/page_files.hpp"
#include "app/shell_services.hpp"
#include "core/identity.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "platform/folders.hpp"
#include "platform/desktop.hpp"
#include "shell/drag_drop.hpp"
#include "shell/gtk_host.hpp"
#include "shell/main_loop.hpp"
#include "shell/media_assets.hpp"
#include "shell/schemes.hpp"

namespace vk::shell {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::shell";
using nlohmann::json;

std::string js_json(const json& value) {
  // Invalid UTF-8 in a value must not break the script: replace it.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The script that hands one event to the page.
std::string event_script(std::string_view event, const core::json::Json& payload) {
  return "window.__VK__&&window.__VK__.event(" + js_json(json(std::string(event))) + "," + core::json::compact(payload) +
         ")";
}

// One command call of the page: {"id": n, "load": token, "cmd": name, "args": JSON text}. The
// envelope is flat and the arguments are a text of their own, so that whatever is wrong with
// them can still be answered to the call.
struct PageCall {
  std::string id;    // as the script writes it back
  std::string load;  // the page load's token
  std::string cmd;
  std::string args;
};

std::optional<PageCall> read_call(std::string_view text) {
  using core::json::Value;
  auto envelope = core::json::parse(text);
  if (!envelope || envelope->type != Value::Type::Object) return std::nullopt;
  const Value* id = envelope->find("id");
  const Value* load = envelope->find("load");
  const Value* cmd = envelope->find("cmd");
  const Value* args = envelope->find("args");
  if (!id || id->type != Value::Type::Integer || id->negative || !load || load->type != Value::Type::String || !cmd ||
      cmd->type != Value::Type::String || (args && !args->is_null() && args->type != Value::Type::String))
    return std::nullopt;
  return PageCall{std::to_string(id->magnitude), load->string, cmd->string, args && !args->is_null() ? args->string : ""};
}
}  // namespace

struct Shell::Impl {
  const app::AppContext* context = nullptr;
  const app::CommandTable* table = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkShellHost> host;
  std::unique_ptr<MediaAssetServer> media;
  std::function<void()> setup_hook;
  std::atomic<bool> first_answer_logged{false};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void run_script(const std::string& script) {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The calling page is our own when the view shows our page scheme.
  bool own_origin() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
  }

  // Answers go back with the page load's token: the page drops an answer whose token is not its
  // own, so a call made before a reload can never resolve a new call with the same id.
  void resolve(const PageCall& call, const app::Reply& reply) {
    const std::string tail = "," + js_json(json(call.load)) + ")";
    if (reply.has_value()) {
      if (!app::is_shell_command(call.cmd) && !first_answer_logged.exchange(true)) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::string shown = reply.value().substr(0, 200);
        log::info(kTarget, "first command answered after {} ms: {} {}", ms.count(), call.cmd, shown);
      }
      run_script("window.__VK__&&window.__VK__.resolve(" + call.id + ",true," + reply.value() + tail);
    } else {
      run_script("window.__VK__&&window.__VK__.resolve(" + call.id + ",false," + js_json(reply.error().value) + tail);
    }
  }

  void reject(const PageCall& call, std::string text) { resolve(call, unexpected(app::Rejection::text(std::move(text)))); }

  void on_message(std::string_view text) {
    std::optional<PageCall> call = read_call(text);
    if (!call) {
      log::warn(kTarget, "ignored a page message that is not a command call");
      return;
    }
    // The arguments are read once, by the strict reader with its depth limit; what it refuses is
    // this call's argument error. The tree then only moves, never copied.
    auto args = app::read_args(call->cmd, call->args);
    if (!args) return resolve(*call, unexpected(std::move(args).error()));
    if (args->type != core::json::Value::Type::Object) return resolve(*call, unexpected(app::not_an_object(call->cmd)));
    const app::Caller caller{context->main_window().label, own_origin()};

    if (app::is_shell_command(call->cmd)) {
      resolve(*call, app::invoke_shell_command(*context, *host, call->cmd, *args, caller));
      return;
    }
    if (!caller.own_origin) return reject(*call, app::not_allowed_text(call->cmd));
    auto shared = std::make_shared<const PageCall>(std::move(*call));
    bool taken = table->invoke(shared->cmd, std::move(args).value(), [this, shared](app::Reply reply) {
      // Task answers come from runtime workers: the web view is touched on the main thread only.
      post_to_main([this, shared, reply = std::move(reply)] { resolve(*shared, reply); });
    });
    if (!taken) reject(*shared, app::not_found_text(shared->cmd));
  }

  // The steps of create_window, in their order.
  void create_toplevel(const app::WindowConfig& config);
  WebKitWebContext* create_web_context(bool media_served);
  WebKitUserContentManager* create_content_manager(const Expected<void, std::string>& media_served);
  void connect_view_signals(const app::WindowConfig& config);
  void create_window();
};

Shell::Shell() : impl_(std::make_unique<Impl>()) {}
Shell::~Shell() = default;

void Shell::emit(std::string_view event, const core::json::Json& payload) {
  std::string script = event_script(event, payload);
  Impl* impl = impl_.get();
  post_to_main([impl, script = std::move(script)] { impl->run_script(script); });
}

Expected<void, std::string> Shell::build(const app::AppContext& context, const app::CommandTable& table) {
  // Borrowed, not owned: the context and the table must outlive the shell (start-up keeps both
  // for the life of the process).
  impl_->context = &context;
  impl_->table = &table;
  g_set_prgname(std::string(identity::kPackageName).c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("cannot open the display"));
  return {};
}

namespace {
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    log::warn(kTarget, "ignored a page message that is not a command call");
    return;
  }
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
  core::run_guarded([&] { static_cast<Shell::Impl*>(data)->on_message(std::string_view(text.get())); });
}

bool opens_outside(const std::string& uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
    if (g_ascii_strncasecmp(uri.c_str(), scheme.data(), scheme.size()) == 0) return true;
  return false;
}

// Only our own schemes are shown in the view. A link to an address of the opener's scopes that
// the user clicks goes to the system's handler instead; everything else (a dropped file, a
// remote frame) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* impl = static_cast<Shell::Impl*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  const std::string page_prefix = std::string(kPageOrigin) + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (uri.starts_with(page_prefix) || uri == kPageOrigin || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                       type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (clicked && opens_outside(uri) && impl->own_origin() &&
      app::opener_url_allowed(*impl->context, "plugin:opener|open_url", uri)) {
    if (auto opened = platform::launch_default_for_url(uri); !opened) log::warn(kTarget, "{}", opened.error());
  } else {
    log::warn(kTarget, "refused to navigate to {}", uri.substr(0, 200));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}
}  // namespace

void Shell::Impl::create_toplevel(const app::WindowConfig& config) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());

  const app::Icon& icon = context->default_icon;
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(pixels);
}

WebKitWebContext* Shell::Impl::create_web_context(bool media_served) {
  // Website data (storage, cache) under the application's own folders.
  WebKitWebsiteDataManager* data_manager = nullptr;
  auto data_dir = platform::local_data_dir();
  if (data_dir) {
    const std::string base = (*data_dir / context->identifier / "webview").string();
    const char* cache_home = g_get_user_cache_dir();
    const std::string cache = (std::filesystem::path(cache_home) / context->identifier / "webview").string();
    data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                            base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  WebKitWebContext* web = data_manager ? webkit_web_context_new_with_website_data_manager(data_manager)
                                       : webkit_web_context_new();
  if (data_manager) g_object_unref(data_manager);
  // Media and images come from the asset scheme and the loopback media server; the page reads
  // local files through the asset scheme.
  std::string media_sources(kAssetScheme);
  media_sources += ':';
  if (media_served) media_sources += " " + media->origin();
  register_schemes(web, *context, app::content_security_policy(media_sources, std::string(kAssetScheme) + ":"));
  return web;
}

// The page's message handler "vk", and the media address script when the media server runs.
WebKitUserContentManager* Shell::Impl::create_content_manager(const Expected<void, std::string>& media_served) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::vk", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "vk");
  if (media_served) {
    WebKitUserScript* script =
        webkit_user_script_new(media_address_script(media->base_url()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  } else {
    log::warn(kTarget, "{}: local videos will not play in the page", media_served.error());
  }
  return content;
}

namespace {
WebKitSettings* create_settings(const app::WindowConfig& config) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without a GPU, composited drawing runs GL on a software rasteriser: setting it up delays the
  // page's first frame by far more than drawing the page on the processor costs.
  if (!platform::has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}
}  // namespace

void Shell::Impl::connect_view_signals(const app::WindowConfig& config) {
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                        WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                     log::error(kTarget, "the page's web process ended (reason {}); reloading the page",
                                static_cast<int>(reason));
                     webkit_web_view_reload(v);
                   }),
                   nullptr);
  if (config.drag_drop) {
    attach_file_drops(GTK_WIDGET(view), [this](std::string_view event, const core::json::Json& payload) {
      run_script(event_script(event, payload));
    });
  }
}

void Shell::Impl::create_window() {
  const app::WindowConfig& config = context->main_window();
  create_toplevel(config);

  media = std::make_unique<MediaAssetServer>(*context);
  const Expected<void, std::string> served = media->start();
  WebKitWebContext* web = create_web_context(served.has_value());
  WebKitUserContentManager* content = create_content_manager(served);
  WebKitSettings* settings = create_settings(config);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                      "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web);
  connect_view_signals(config);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window ends the process at once, even while a dialog runs its own loop.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { end_process(0); }), nullptr);

  host = std::make_unique<GtkShellHost>(GTK_WINDOW(window), [](int code) { end_process(code); });
  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/").c_str());
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

void Shell::run(std::function<void()> setup_hook) {
  impl_->setup_hook = std::move(setup_hook);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->create_window();
        if (impl->setup_hook) impl->setup_hook();
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  // A termination request ends the process as closing the window does (code 0), also while a
  // dialog runs its own loop.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          log::info(kTarget, "termination requested; closing");
          end_process(0);
        },
        nullptr);
  }
  gtk_main();
  end_process(0);
}

namespace {
std::function<void()> g_before_exit;
std::once_flag g_before_exit_ran;
}  // namespace

void set_before_exit(std::function<void()> hook) { g_before_exit = std::move(hook); }

void end_process(int code) {
  std::call_once(g_before_exit_ran, [] {
    if (g_before_exit) core::run_guarded(g_before_exit);
  });
  log::shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace vk::shell
