/*
 * Keeps one Page record per window label and passes each event through deliver, which queues it,
 * sends it or finds no listener, depending on that record. page_loading starts a new generation
 * and holds delivery back, page_ready for the same generation releases the queue, and window_gone
 * erases the record.
 */
#include "shell/events.h"

#include <algorithm>

namespace nimbrel::shell {
namespace {

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

bool EventHub::valid_name(std::string_view event) {
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    // Each pass checks one part. "toast" has a single part and fails the count at the end, while
    // "a::b" and "a:" fail here on an empty part.
    std::size_t colon = event.find(':', start);
    std::string_view part = event.substr(start, colon == event.npos ? event.npos : colon - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_name_char)) return false;
    ++parts;
    if (colon == event.npos) break;
    start = colon + 1;
  }
  return parts >= 2;
}

void EventHub::page_loading(std::string_view label, std::uint64_t page) {
  Page& p = pages_[std::string(label)];
  p.generation = page;
  p.ready = false;
  p.listeners.clear();
  // Events sent before a reload still belong to the window; the new page gets them when ready.
}

void EventHub::page_ready(std::string_view label, std::uint64_t page) {
  auto it = pages_.find(label);
  // A late signal from a document that has since been replaced carries an old generation and must
  // not release the queue to the new one.
  if (it == pages_.end() || it->second.generation != page) return;
  Page& p = it->second;
  p.ready = true;
  // ready is set and the queue emptied before the loop, so deliver sends these events at once
  // instead of queueing them again.
  auto queued = std::move(p.queue);
  p.queue.clear();
  for (auto& [event, payload] : queued) deliver(p, event, payload);
}

void EventHub::window_gone(std::string_view label) {
  if (auto it = pages_.find(label); it != pages_.end()) pages_.erase(it);
}

std::uint32_t EventHub::listen(const Channel& handler, std::string event) {
  Page& p = pages_[handler.label];
  std::uint32_t id = next_id_++;
  // A call from a replaced document still gets an id, but nothing is stored for it.
  if (p.generation == handler.page) p.listeners.push_back({id, std::move(event), handler});
  return id;
}

void EventHub::unlisten(std::string_view label, std::uint32_t listener_id) {
  auto it = pages_.find(label);
  if (it == pages_.end()) return;
  std::erase_if(it->second.listeners, [&](const Listener& l) { return l.id == listener_id; });
}

EventHub::Delivery EventHub::deliver(Page& page, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!page.ready) {
    // When 512 events are waiting, the oldest gives way to the new one.
    if (page.queue.size() >= kQueueLimit) page.queue.pop_front();
    page.queue.emplace_back(std::string(event), payload);
    return Delivery::queued;
  }
  Delivery result = Delivery::no_listener;
  // Copy: a listener's channel may unlisten while we deliver.
  const auto listeners = page.listeners;
  for (const auto& l : listeners) {
    if (l.event != event) continue;
    if (send_) send_(l.channel, nlohmann::ordered_json{{"event", event}, {"id", l.id}, {"payload", payload}});
    result = Delivery::delivered;
  }
  return result;
}

EventHub::Delivery EventHub::emit(std::string_view event, const nlohmann::ordered_json& payload,
                                  std::optional<std::string_view> target) {
  Delivery best = Delivery::no_listener;
  for (auto& [label, page] : pages_) {
    if (target && label != *target) continue;
    Delivery d = deliver(page, event, payload);
    // Delivered beats queued, and queued beats no listener: queued, delivered, queued yields
    // delivered. An unknown target matches no record, so nothing is queued for it.
    if (d == Delivery::delivered || (d == Delivery::queued && best == Delivery::no_listener)) best = d;
  }
  return best;
}

}  // namespace nimbrel::shell
