#pragma once
// One entry of the tray menu: a plain item, a check item, a separator or a submenu. Items are
// shared between the menu and whoever changes them later (TrayHandles); the transport that shows
// the menu watches each item and follows its text and check mark. UI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::tray {

class MenuItem {
 public:
  enum class Kind { plain, check, separator, submenu };
  enum class Change { text, checked };
  // Told after a change; an error text refuses it, and the item keeps its former state.
  using Observer = std::function<std::optional<std::string>(const MenuItem&, Change)>;

  static std::shared_ptr<MenuItem> plain(std::string id, std::string text);
  static std::shared_ptr<MenuItem> check(std::string id, std::string text, bool checked);
  static std::shared_ptr<MenuItem> separator();
  static std::shared_ptr<MenuItem> submenu(std::string id, std::string text,
                                           std::vector<std::shared_ptr<MenuItem>> entries);

  Kind kind() const noexcept { return kind_; }
  // Empty for separators.
  const std::string& id() const noexcept { return id_; }
  const std::string& text() const noexcept { return text_; }
  bool checked() const noexcept { return checked_; }
  const std::vector<std::shared_ptr<MenuItem>>& entries() const noexcept { return entries_; }

  // Both return the observer's error text when it refused. A check mark set here is never a menu
  // choice: the transport shows it and sends no event.
  std::optional<std::string> set_text(std::string text);
  std::optional<std::string> set_checked(bool checked);

  void set_observer(Observer observer) { observer_ = std::move(observer); }

  MenuItem(Kind kind, std::string id, std::string text, bool checked, std::vector<std::shared_ptr<MenuItem>> entries);

 private:
  Kind kind_;
  std::string id_;
  std::string text_;
  bool checked_;
  std::vector<std::shared_ptr<MenuItem>> entries_;
  Observer observer_;
};

using Menu = std::vector<std::shared_ptr<MenuItem>>;

}  // namespace nimbrel::tray
