// Test builds only: lets end-to-end tests evaluate script in a view, read and change window state,
// learn when the pages finished loading, answer the pages' dialogs and see what they saved.
#include "platform/gtk/test_control.h"

#include <gdk/gdkx.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_downloads.h"

namespace nimbrel::platform::gtk {

// Answers JSON requests, one per line, on a Unix socket, and reads a made-up monitor layout from
// the environment. Detached threads accept clients and split their bytes into lines; each parsed
// line becomes a heap Request queued for the main loop, where handle() runs it against the
// backend. Replies carry the request's id, because an eval is answered later from finish_eval and
// other replies may overtake it. A Connection is shared by its reader and its waiting requests,
// and closes its socket when the last of them lets go.
const std::optional<std::vector<Monitor>>& fake_monitors() {
  // Built once, at the first call that succeeds; later changes to the variable are not seen. Text
  // that is not JSON, or a monitor lacking x, y, width or height, throws.
  static const std::optional<std::vector<Monitor>> layout = []() -> std::optional<std::vector<Monitor>> {
    const char* text = std::getenv("NIMBREL_TEST_MONITORS");
    // Not the same as "[]", which yields a layout with no monitors and still takes the place of
    // the real display.
    if (!text || !*text) return std::nullopt;
    auto rect = [](const nlohmann::json& j) {
      return Rect{j.at("x").get<std::int32_t>(), j.at("y").get<std::int32_t>(), j.at("width").get<std::uint32_t>(),
                  j.at("height").get<std::uint32_t>()};
    };
    std::vector<Monitor> out;
    for (const auto& j : nlohmann::json::parse(text)) {
      Monitor m;
      if (j.contains("name") && j["name"].is_string()) m.name = j["name"].get<std::string>();
      m.geometry = rect(j);
      m.work_area = j.contains("workArea") ? rect(j["workArea"]) : m.geometry;
      m.primary = j.value("primary", false);
      out.push_back(std::move(m));
    }
    return out;
  }();
  return layout;
}

namespace {

using nlohmann::json;

// Owns the descriptor. The lock is held for a whole line, so two replies cannot mix even when one
// needs several sends.
struct Connection {
  int fd;
  std::mutex write_lock;
  explicit Connection(int f) : fd(f) {}
  ~Connection() { ::close(fd); }
  void send(const json& reply) {
    std::string line = reply.dump() + "\n";
    std::lock_guard lock(write_lock);
    for (std::size_t off = 0; off < line.size();) {
      // The kernel may take part of a line: if 4 of 10 bytes go, the next round starts at offset 4
      // with 6 left. MSG_NOSIGNAL turns a client that hung up into an error here instead of a
      // SIGPIPE, which would end the program.
      ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
};

// Carries one message from a reader thread to the UI thread. Its share of the connection keeps the
// socket open for the reply even if the reader has already returned.
struct Request {
  GtkBackend* backend;
  std::shared_ptr<Connection> connection;
  json message;
};

json ok(const json& id, json result) { return {{"id", id}, {"ok", true}, {"result", std::move(result)}}; }
json fail(const json& id, std::string error) { return {{"id", id}, {"ok", false}, {"error", std::move(error)}}; }

const char* type_hint_name(GdkWindowTypeHint hint) {
  switch (hint) {
    case GDK_WINDOW_TYPE_HINT_NORMAL: return "normal";
    case GDK_WINDOW_TYPE_HINT_NOTIFICATION: return "notification";
    default: return "other";
  }
}

json window_state(const GtkWebWindow& w) {
  GtkWindow* win = w.gtk_window();
  // These are GTK's units, without the scale that inner_size() and outer_position() apply: at
  // scale 2 a window 400 wide reads 400 here and 800 there.
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(win, &width, &height);
  gtk_window_get_position(win, &x, &y);
  // There is no GdkWindow until the widget is realized; the state flags then read false and xid is
  // 0.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  json j = {
      {"label", w.label()},
      {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(win)))},
      {"mapped", static_cast<bool>(gtk_widget_get_mapped(GTK_WIDGET(win)))},
      {"active", static_cast<bool>(gtk_window_is_active(win))},
      {"iconified", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
      {"maximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
      {"decorated", static_cast<bool>(gtk_window_get_decorated(win))},
      {"resizable", w.user_resizable()},
      {"skipTaskbar", static_cast<bool>(gtk_window_get_skip_taskbar_hint(win))},
      {"skipPager", static_cast<bool>(gtk_window_get_skip_pager_hint(win))},
      {"acceptFocus", static_cast<bool>(gtk_window_get_accept_focus(win))},
      {"focusOnMap", static_cast<bool>(gtk_window_get_focus_on_map(win))},
      {"keepAbove", w.is_always_on_top()},
      {"typeHint", type_hint_name(gtk_window_get_type_hint(win))},
      {"visualDepth", gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(win)))},
      {"title", gtk_window_get_title(win) ? gtk_window_get_title(win) : ""},
      {"width", width},
      {"height", height},
      {"x", x},
      {"y", y},
      {"xid", gdk && GDK_IS_X11_WINDOW(gdk) ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk)) : 0},
      {"uri", webkit_web_view_get_uri(w.view()) ? webkit_web_view_get_uri(w.view()) : ""},
  };
  return j;
}

void finish_eval(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the request that the eval branch released, so each return below frees it.
  std::unique_ptr<Request> req(static_cast<Request*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const json& id = req->message["id"];
  // A script that throws ends here, and the exception's message becomes the reply.
  if (!value) {
    req->connection->send(fail(id, error ? error->message : "evaluation failed"));
    if (error) g_error_free(error);
    return;
  }
  // Undefined has no JSON form, so a script that returns nothing is answered with null.
  char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  req->connection->send(ok(id, text ? json::parse(text, nullptr, false) : json(nullptr)));
  g_free(text);
  g_object_unref(value);
}

// Runs on the UI thread.
void handle(std::unique_ptr<Request> req) {
  const json& m = req->message;
  // A request without an id is still run and gets its answer under a null id.
  const json id = m.value("id", json(nullptr));
  const std::string op = m.value("op", "");
  GtkBackend& backend = *req->backend;
  auto window = [&]() -> GtkWebWindow* { return backend.find(m.value("label", "")); };

  if (op == "windows") {
    json list = json::array();
    for (const auto& w : backend.windows()) list.push_back(window_state(*w));
    req->connection->send(ok(id, list));
  } else if (op == "loaded") {
    // Labels map to milliseconds since the epoch, or to null until a page other than an about: one
    // has finished loading.
    json loaded = json::object();
    for (const auto& w : backend.windows()) {
      loaded[w->label()] =
          w->loaded_at
              ? json(std::chrono::duration_cast<std::chrono::milliseconds>(w->loaded_at->time_since_epoch()).count())
              : json(nullptr);
    }
    req->connection->send(ok(id, loaded));
  } else if (op == "served") {
    req->connection->send(ok(id, backend.served));
  } else if (op == "eval") {
    GtkWebWindow* w = window();
    if (!w) return req->connection->send(fail(id, "no such window"));
    std::string script = m.value("script", "");
    WebKitWebView* view = w->view();
    // WebKit runs the script as the body of an async function: only what it returns comes back,
    // and a returned promise is waited for. Ownership of the request passes to finish_eval.
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   finish_eval, req.release());
  } else if (op == "deliver") {
    // Floods a page channel, as native events reach pages: for the bridge benchmark.
    GtkWebWindow* w = window();
    if (!w) return req->connection->send(fail(id, "no such window"));
    std::string message = m.value("message", json(nullptr)).dump();
    auto channel = m.value("channel", 0u);
    // All of these are queued in one turn of the loop, so deliver() joins them into one batch. The
    // reply below goes out before the page has received it.
    for (int i = 0, n = m.value("count", 1); i < n; ++i) w->deliver(channel, message);
    req->connection->send(ok(id, nullptr));
  } else if (op == "hide" || op == "show" || op == "minimize" || op == "resize" || op == "close" || op == "move" ||
             op == "maximize" || op == "unmaximize") {
    GtkWebWindow* w = window();
    if (!w) return req->connection->send(fail(id, "no such window"));
    // Hide and show go through the window's own methods, which remember and restore its position;
    // the other operations speak to GTK directly. The reply says only that the change was asked
    // for, as the window manager may act later; "windows" reports the outcome.
    if (op == "hide") w->hide();
    if (op == "show") w->show();
    if (op == "minimize") gtk_window_iconify(w->gtk_window());
    // This arrives at on_delete, where the close handler may still refuse.
    if (op == "close") gtk_window_close(w->gtk_window());  // as the window manager's close button does
    if (op == "resize") gtk_window_resize(w->gtk_window(), m.value("width", 1), m.value("height", 1));
    // Past the window's own placing, as a user dragging it.
    if (op == "move") gtk_window_move(w->gtk_window(), m.value("x", 0), m.value("y", 0));
    if (op == "maximize") gtk_window_maximize(w->gtk_window());
    if (op == "unmaximize") gtk_window_unmaximize(w->gtk_window());
    req->connection->send(ok(id, nullptr));
  } else if (op == "dialogs") {
    json list = json::array();
    for (const auto& d : backend.dialogs().open()) {
      json j = {{"label", d.label}, {"kind", d.kind}, {"message", d.message}};
      if (d.kind == "prompt") j["defaultText"] = d.default_text;
      if (d.kind == "file") j.update({{"multiple", d.multiple}, {"mimeTypes", d.mime_types}});
      list.push_back(std::move(j));
    }
    req->connection->send(ok(id, list));
  } else if (op == "answer-dialog") {
    std::optional<std::string> text;
    // Missing text stays nullopt, which keeps it distinct from an empty answer.
    if (m.contains("text") && m["text"].is_string()) text = m["text"].get<std::string>();
    if (!backend.dialogs().answer(m.value("label", ""), m.value("accept", false), text))
      return req->connection->send(fail(id, "no dialog open in " + m.value("label", "")));
    req->connection->send(ok(id, nullptr));
  } else if (op == "answer-file-chooser") {
    std::vector<std::string> paths;
    if (m.contains("paths") && m["paths"].is_array())
      for (const auto& p : m["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    if (!backend.dialogs().choose_files(m.value("label", ""), paths))
      return req->connection->send(fail(id, "no file chooser open in " + m.value("label", "")));
    req->connection->send(ok(id, nullptr));
  } else if (op == "downloads") {
    json list = json::array();
    for (const auto& d : backend.downloads().records()) {
      json j = {{"label", d.label}, {"path", d.path}, {"name", d.name}, {"state", d.state}};
      if (!d.error.empty()) j["error"] = d.error;
      list.push_back(std::move(j));
    }
    req->connection->send(ok(id, list));
  } else if (op == "memory-warning") {
    // As the system warns: through the desktop's monitor, so the whole path is the real one.
    emit_memory_warning(m.value("level", 50));
    req->connection->send(ok(id, nullptr));
  } else {
    req->connection->send(fail(id, "unknown op " + op));
  }
}

// Both kinds of thread are detached and use this object, so it and the backend must stay alive
// while they run.
class SocketControl final : public TestControl {
 public:
  SocketControl(GtkBackend& backend, int listen_fd) : backend_(backend), listen_fd_(listen_fd) {
    std::thread([this] { accept_loop(); }).detach();
  }

 private:
  void accept_loop() {
    while (true) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // An interrupted accept is tried again; any other error ends accepting, while clients
        // already connected keep their readers.
        if (errno == EINTR) continue;
        return;
      }
      auto connection = std::make_shared<Connection>(fd);
      std::thread([this, connection] { read_loop(connection); }).detach();
    }
  }

  void read_loop(std::shared_ptr<Connection> connection) {
    // A read can end anywhere in a line. Given {"op":"win and then dows"} with a newline and a
    // further {"op", the first read yields nothing, the second one message, and the last piece
    // waits here for the rest.
    std::string buffer;
    char chunk[4096];
    while (true) {
      ssize_t n = ::recv(connection->fd, chunk, sizeof chunk, 0);
      // Zero means the client closed its end; an unfinished line is dropped.
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = buffer.find('\n'); nl != buffer.npos; nl = buffer.find('\n')) {
        auto message = json::parse(buffer.substr(0, nl), nullptr, false);
        buffer.erase(0, nl + 1);
        // A line that does not parse has no id to answer to, so it is skipped without a reply.
        if (message.is_discarded()) continue;
        auto* req = new Request{&backend_, connection, std::move(message)};
        // GTK and WebKit may be used only on the main loop's thread, while adding a source is
        // allowed from any. Sources of equal priority run in the order added, so one client's
        // requests start in the order sent.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              handle(std::unique_ptr<Request>(static_cast<Request*>(data)));
              return G_SOURCE_REMOVE;
            },
            req, nullptr);
      }
    }
  }

  GtkBackend& backend_;
  int listen_fd_;
};

}  // namespace

// Returns null when the variable is unset or a step fails, and the program then runs without a
// control socket.
std::unique_ptr<TestControl> TestControl::start(GtkBackend& backend) {
  const char* path = std::getenv("NIMBREL_CONTROL_SOCKET");
  if (!path || !*path) return nullptr;
  // No umask change (other threads create files meanwhile): the socket is made under a passing
  // name, narrowed to 0600 and listening before it appears under its own.
  const std::string final_path = path;
  const std::string passing = final_path + ".new";
  sockaddr_un addr{};
  // The terminating zero must fit too: where sun_path holds 108 bytes, the passing name may have
  // 107 and the final one 103.
  if (passing.size() >= sizeof addr.sun_path) return nullptr;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, passing.c_str(), passing.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  ::unlink(passing.c_str());
  ::unlink(final_path.c_str());
  // bind refuses a name that exists, hence the removal of leftovers above. The socket belongs to
  // the file and not to its name, so it goes on listening through the rename.
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::chmod(passing.c_str(), 0600) == 0 && ::listen(fd, 8) == 0 &&
               ::rename(passing.c_str(), final_path.c_str()) == 0;
  if (!bound) {
    ::unlink(passing.c_str());
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketControl>(backend, fd);
}

}  // namespace nimbrel::platform::gtk
