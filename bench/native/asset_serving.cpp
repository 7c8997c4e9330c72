// Cost of the compiled-in pages on the UI thread: the median time to answer one request on the
// page scheme, per kind of file, and the one-off cost of preparing the table at start-up (done
// on the configuration thread). Prints `name: value` lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/config/app_context.h"
#include "shell/asset_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

template <class F>
double median_micros(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(micros(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  using namespace nimbrel;
  const double prepare = median_micros(9, [] { AssetProvider provider(embedded_page_assets()); });
  std::printf("asset_table_prepare_us: %.0f\n", prepare);

  const AppContext context = build_app_context(embedded_page_assets());
  struct Target {
    const char* name;
    std::string path;
  };
  std::vector<Target> targets = {{"serve_emoji_font_us", "/fonts/NotoColorEmoji.woff2"},
                                 {"serve_index_html_us", "/index.html"}};
  for (const auto& entry : context.assets->table().assets.entries) {
    if (entry.key.ends_with(".js")) targets.push_back({"serve_script_bundle_us", std::string(entry.key)});
  }
  std::size_t sink = 0;
  for (const auto& t : targets) {
    const double us = median_micros(51, [&] {
      auto r = shell::serve_asset(context, t.path);
      sink += r.shared_body.size() + r.body.size();
    });
    std::printf("%s: %.1f\n", t.name, us);
  }
  return sink == 0;  // keeps the work from being optimised away
}
