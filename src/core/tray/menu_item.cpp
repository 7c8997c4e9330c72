/*
 * Builds the four kinds of menu item and lets their text and check mark change with the observer's
 * consent. A setter stores the new value first, then asks the observer, and puts the old value
 * back if an error text returns. Without an observer each change stands.
 */
#include "core/tray/menu_item.h"

#include <utility>

namespace nimbrel::tray {

// Public because make_shared has to reach it; the factories below fill what a kind does not use
// with empty values.
MenuItem::MenuItem(Kind kind, std::string id, std::string text, bool checked,
                   std::vector<std::shared_ptr<MenuItem>> entries)
    : kind_(kind), id_(std::move(id)), text_(std::move(text)), checked_(checked), entries_(std::move(entries)) {}

std::shared_ptr<MenuItem> MenuItem::plain(std::string id, std::string text) {
  return std::make_shared<MenuItem>(Kind::plain, std::move(id), std::move(text), false, Menu{});
}

std::shared_ptr<MenuItem> MenuItem::check(std::string id, std::string text, bool checked) {
  return std::make_shared<MenuItem>(Kind::check, std::move(id), std::move(text), checked, Menu{});
}

std::shared_ptr<MenuItem> MenuItem::separator() {
  return std::make_shared<MenuItem>(Kind::separator, std::string(), std::string(), false, Menu{});
}

std::shared_ptr<MenuItem> MenuItem::submenu(std::string id, std::string text, Menu entries) {
  return std::make_shared<MenuItem>(Kind::submenu, std::move(id), std::move(text), false, std::move(entries));
}

std::optional<std::string> MenuItem::set_text(std::string text) {
  // Stored before the call because the observer gets only the item and reads the new text from it.
  std::string before = std::exchange(text_, std::move(text));
  if (!observer_) return std::nullopt;
  auto refused = observer_(*this, Change::text);
  if (refused) text_ = std::move(before);
  return refused;
}

std::optional<std::string> MenuItem::set_checked(bool checked) {
  bool before = std::exchange(checked_, checked);
  // Reached even when the mark is unchanged, so the observer is told of equal values too.
  if (!observer_) return std::nullopt;
  auto refused = observer_(*this, Change::checked);
  if (refused) checked_ = before;
  return refused;
}

}  // namespace nimbrel::tray
