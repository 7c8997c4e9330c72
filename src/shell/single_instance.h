#pragma once
// One running instance per user: a later launch hands its working folder and arguments to the
// running instance, which gets them on the UI thread, and then ends before any window exists.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace nimbrel::platform {
class InstanceChannel;
}

namespace nimbrel::shell {

struct LaunchMessage {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// "cwd|arg1|arg2": the working folder first, then the arguments. An argument that itself
// contains '|' comes back split there.
std::string encode_launch_message(const std::string& cwd, const std::vector<std::string>& args);
LaunchMessage decode_launch_message(std::string_view text);

using SecondLaunchHandler = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

struct SingleInstanceOptions {
  std::optional<std::string> folder;    // default: the per-user folder for the identifier
  std::optional<LaunchMessage> launch;  // default: this process's working folder and arguments
};

class SingleInstanceFacility : public Facility {
 public:
  SingleInstanceFacility(std::string identifier, SecondLaunchHandler on_second_launch,
                         SingleInstanceOptions options = {});
  ~SingleInstanceFacility() override;

  std::string_view name() const override { return "single-instance"; }
  // Exits with 0 once the running instance has the message; without a usable lock or socket the
  // program carries on as a normal instance.
  InitResult init(App& app) override;
  void on_exit(App& app) override;

 private:
  std::string identifier_;
  SecondLaunchHandler on_second_launch_;
  SingleInstanceOptions options_;
  std::unique_ptr<platform::InstanceChannel> channel_;
};

}  // namespace nimbrel::shell
