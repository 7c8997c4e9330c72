#pragma once
// Objects a page holds by number (an open store, an HTTP request, an update), until it closes
// them or its window's page goes away. Safe from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nimbrel::shell {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the handle; the object may live on while others hold it.
  virtual void close() {}
};

class Resources {
 public:
  // `owner` is the window label whose page opened it.
  std::uint32_t add(std::shared_ptr<Resource> resource, std::string owner) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_++;
    entries_[rid] = {std::move(resource), std::move(owner)};
    return rid;
  }

  // Null when there is no such handle, it is of another type, or it belongs to another window.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid, const std::string& owner) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.owner != owner) return nullptr;
    return std::dynamic_pointer_cast<T>(it->second.resource);
  }

  // Closes every handle `owner`'s page holds: its document has gone.
  void close_all(const std::string& owner) {
    std::vector<std::shared_ptr<Resource>> closing;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.owner != owner) {
          ++it;
          continue;
        }
        closing.push_back(std::move(it->second.resource));
        it = entries_.erase(it);
      }
    }
    for (auto& r : closing) r->close();
  }

  bool close(std::uint32_t rid, const std::string& owner) {
    std::shared_ptr<Resource> r;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(rid);
      if (it == entries_.end() || it->second.owner != owner) return false;
      r = std::move(it->second.resource);
      entries_.erase(it);
    }
    r->close();
    return true;
  }

 private:
  struct Entry {
    std::shared_ptr<Resource> resource;
    std::string owner;
  };
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t next_ = 1;
};

}  // namespace nimbrel::shell
