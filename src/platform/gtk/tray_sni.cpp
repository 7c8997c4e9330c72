/*
 * Shows a tray icon by serving a D-Bus item object and a libdbusmenu menu on the session bus, then
 * announcing the item to the desktop's watcher. The factory checks the image, builds the object
 * inside a shared_ptr and calls start(), which builds the menu and asks for the bus. The rest
 * happens in main loop callbacks: the connection arrives, the object is registered, the name is
 * requested and the watcher is watched. The item is announced once both the name and the watcher
 * are there. Hosts then pull the current state from options_ through property reads, while clicks
 * and menu choices go out through the handlers in options_.
 */
#include "platform/gtk/tray_sni.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace nimbrel::platform::gtk {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// GDBus dispatches calls and property reads by this description, so its names must match the
// strings compared in on_method and on_get_property. It holds a single interface, which is why
// connected() takes interfaces[0].
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The first factor is a size_t, so the whole product is computed in that type. A 16x16 image must
// carry exactly 1024 bytes; a zero side is rejected even when the buffer is empty too.
bool well_formed(const tray::TrayImage& image) {
  return image.width > 0 && image.height > 0 && image.rgba.size() == std::size_t{image.width} * image.height * 4;
}

// a(iiay): one picture, ARGB32 in network byte order.
GVariant* pixmaps(const tray::TrayImage& image) {
  // Moves alpha from last to first in each pixel: the RGBA bytes 10 20 30 FF become FF 10 20 30.
  // Writing single bytes gives network order whatever the machine's own order is.
  std::vector<guchar> argb(image.rgba.size());
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // The '@' takes the byte array as a ready-made variant. That array copies argb, so the vector
  // may go at the end of this function.
  g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return g_variant_builder_end(&list);
}

// Menu labels mark mnemonics with '_'; ours have none.
std::string literal_label(std::string_view text) {
  // Doubling the underscore makes it show as itself: "a_b" is exported as "a__b".
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

class SniTray final : public tray::TrayIcon, public std::enable_shared_from_this<SniTray> {
 public:
  // With process id 4242 the name becomes "org.kde.StatusNotifierItem-4242-1".
  explicit SniTray(tray::TrayIconOptions options)
      : options_(std::move(options)), bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {}

  ~SniTray() override {
    // Cancelling comes first so that a pending bus request or watcher call ends without waiting
    // for its answer. The watch, the name and the object go next because their callbacks hold a
    // raw pointer to this object, and unregistering the object still needs connection_. Each check
    // skips what start() or connected() never reached.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    if (object_id_) g_dbus_connection_unregister_object(connection_, object_id_);
    if (connection_) g_object_unref(connection_);
    if (server_) g_object_unref(server_);
    if (root_) g_object_unref(root_);
    if (node_) g_dbus_node_info_unref(node_);
  }

  // Must run after a shared_ptr owns the object, since weak_from_this() is empty before that, as
  // in the constructor. Only a failure to parse the description is reported here; true means the
  // bus request is under way, not that an icon is visible.
  bool start(std::string& error) {
    GError* failure = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &failure);
    if (!node_) {
      error = failure->message;
      g_error_free(failure);
      return false;
    }
    root_ = dbusmenu_menuitem_new();
    for (const auto& entry : options_.menu) add_entry(root_, entry);
    server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server_, root_);
    // The weak pointer lives on the heap until on_bus takes it over, which also happens after a
    // cancel. It lets the tray be destroyed while the request is pending.
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, on_bus, new std::weak_ptr<SniTray>(weak_from_this()));
    return true;
  }

  const std::string& id() const override { return options_.id; }

  bool set_image(const tray::TrayImage& image) override {
    if (!well_formed(image)) return false;
    // Stored before the signal goes out, because NewIcon carries no picture and a host reads
    // IconPixmap again in response. Before the object is registered the signal is skipped, but the
    // first read still finds this image. A malformed image leaves the old one in place.
    options_.image = image;
    emit("NewIcon");
    return true;
  }

  bool set_tooltip(const std::string& text) override {
    options_.tooltip = text;
    emit("NewToolTip");
    return true;
  }

 private:
  // What a menu item's signal handler needs. It refers to the tray weakly, so an exported item
  // never keeps the tray alive.
  struct Activation {
    std::weak_ptr<SniTray> tray;
    std::string item_id;
  };

  // Builds one exported item and, for a submenu, its children by recursion before attaching it to
  // the parent. Separators get neither a label nor a handler nor an observer.
  void add_entry(DbusmenuMenuitem* parent, const std::shared_ptr<tray::MenuItem>& entry) {
    using Kind = tray::MenuItem::Kind;
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry->kind() == Kind::separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, literal_label(entry->text()).c_str());
      if (entry->kind() == Kind::check) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, toggle_state(*entry));
      }
      if (entry->kind() == Kind::submenu) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        for (const auto& child : entry->entries()) add_entry(item, child);
      }
      // The signal connection owns the Activation and deletes it through the closure's destroy
      // callback when the handler goes away with the item.
      g_signal_connect_data(
          item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
          new Activation{weak_from_this(), entry->id()},
          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
      follow(*entry, item);
    }
    dbusmenu_menuitem_child_append(parent, item);
    g_object_unref(item);  // the parent holds it
  }

  static int toggle_state(const tray::MenuItem& entry) {
    return entry.checked() ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED;
  }

  // Keeps the exported item in step with the model's; setting a property sends no event.
  void follow(tray::MenuItem& entry, DbusmenuMenuitem* item) {
    // The observer belongs to the model's entry and can outlive the tray, and it holds the
    // exported item as a bare pointer. root_ keeps that item alive only as long as the tray
    // exists, so the expiry check has to come before any use of it. Every change other than text
    // is exported as the toggle state.
    entry.set_observer([weak = weak_from_this(), item](const tray::MenuItem& changed,
                                                       tray::MenuItem::Change change) -> std::optional<std::string> {
      if (weak.expired()) return "the tray is gone";
      if (change == tray::MenuItem::Change::text)
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, literal_label(changed.text()).c_str());
      else dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, toggle_state(changed));
      return std::nullopt;
    });
  }

  static void on_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    // The locked pointer holds the tray for the whole call, so a handler that drops the last
    // outside reference does not destroy it midway.
    auto tray = activation->tray.lock();
    if (tray && tray->options_.on_menu_event) tray->options_.on_menu_event(activation->item_id);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<SniTray>> weak(static_cast<std::weak_ptr<SniTray>*>(data));
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    auto tray = weak->lock();
    if (!connection) {  // no session bus: the program runs without a tray, as the native side logs nothing
      g_error_free(error);
      return;
    }
    // The finish call handed us a reference to the connection; with no tray left to own it, it is
    // released here.
    if (!tray) return g_object_unref(connection);
    tray->connected(connection);
  }

  // Takes over the caller's reference to the connection. The object is registered before the name
  // is requested, so a host that sees the name can already read the item.
  void connected(GDBusConnection* connection) {
    connection_ = connection;
    // The empty third slot is the property setter; the description declares every property
    // read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    GError* error = nullptr;
    object_id_ =
        g_dbus_connection_register_object(connection_, kItemPath, node_->interfaces[0], &vtable, this, nullptr, &error);
    // On failure neither the name nor the watcher is asked for, and object_id_ stays 0, which
    // keeps emit() silent.
    if (!object_id_) {
      g_error_free(error);
      return;
    }
    own_id_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           on_name_acquired, on_name_lost, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->name_owned_ = true;
    tray->register_with_watcher();
  }

  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniTray*>(self)->name_owned_ = false;
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->watcher_present_ = true;
    tray->register_with_watcher();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniTray*>(self)->watcher_present_ = false;
  }

  // Each watcher that appears learns of us anew; a watcher forgets its items when it restarts.
  void register_with_watcher() {
    // The name and the watcher can turn up in either order, so both callbacks come here and only
    // the one that completes the pair sends the call. If the watcher restarts, its flag drops and
    // rises again and the item is announced once more.
    if (!name_owned_ || !watcher_present_) return;
    // The reply callback gets no pointer to the tray, so it can run after the tray is gone.
    g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                           on_registered, nullptr);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) return g_variant_unref(reply);
    g_error_free(error);  // a watcher that refuses us leaves the program without a tray icon
  }

  void emit(const char* signal) {
    if (!object_id_) return;
    g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    using E = tray::TrayIconEvent;
    std::string_view name = method;
    // Stays empty for Scroll, which is answered but reported to nobody. The pointer coordinates
    // that come with the clicks are not passed on.
    std::optional<E> event;
    if (name == "Activate") event = E{E::Kind::click, E::Button::left, E::State::up};
    if (name == "SecondaryActivate") event = E{E::Kind::click, E::Button::middle, E::State::up};
    if (name == "ContextMenu") event = E{E::Kind::click, E::Button::right, E::State::up};
    // Answer first: the handler may end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (event && tray->options_.on_icon_event) tray->options_.on_icon_event(*event);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self) {
    // Read at the time of each request, so a host gets the latest image and tooltip without a
    // separate cache to update.
    const auto& o = static_cast<SniTray*>(self)->options_;
    std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(o.app_id.c_str());
    if (name == "Title") return g_variant_new_string(o.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return pixmaps(o.image);
    // The text goes in the third field, the tooltip's title, and the description after it stays
    // empty. The empty picture list is built with an explicit element type because an array
    // without elements cannot supply one.
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           o.tooltip.c_str(), "");
    // False tells the host that a left click should arrive as Activate instead of opening the
    // menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // GDBus expects an error to be set whenever the getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  tray::TrayIconOptions options_;
  std::string bus_name_;
  // Shared by the bus request and the watcher calls, so the destructor can cancel them all at
  // once.
  GCancellable* cancel_ = g_cancellable_new();
  GDBusNodeInfo* node_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  DbusmenuServer* server_ = nullptr;
  // In these three ids 0 means not obtained; the destructor and emit() rely on that.
  guint object_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
};

}  // namespace

std::shared_ptr<tray::TrayIcon> make_sni_tray(tray::TrayIconOptions options, std::string& error) {
  // Checked before anything is built, so set_image() and this function hold options_.image to the
  // same rule.
  if (!well_formed(options.image)) {
    error = "tray icon image is not " + std::to_string(options.image.width) + "x" +
            std::to_string(options.image.height) + " RGBA";
    return nullptr;
  }
  auto tray = std::make_shared<SniTray>(std::move(options));
  // Returning null drops the only reference, and the destructor clears up whatever start() had
  // already made.
  if (!tray->start(error)) return nullptr;
  return tray;
}

}  // namespace nimbrel::platform::gtk
