#include "shell/single_instance.h"

#include <utility>

#include "platform/instance_channel.h"

namespace nimbrel::shell {

using platform::InstanceChannel;

std::string encode_launch_message(const std::string& cwd, const std::vector<std::string>& args) {
  std::string text = cwd;
  for (const std::string& arg : args) {
    text += '|';
    text += arg;
  }
  return text;
}

LaunchMessage decode_launch_message(std::string_view text) {
  LaunchMessage launch;
  std::size_t bar = text.find('|');
  launch.cwd = std::string(text.substr(0, bar));
  while (bar != std::string_view::npos) {
    std::size_t start = bar + 1;
    bar = text.find('|', start);
    launch.args.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
  }
  return launch;
}

SingleInstanceFacility::SingleInstanceFacility(std::string identifier, SecondLaunchHandler on_second_launch,
                                               SingleInstanceOptions options)
    : identifier_(std::move(identifier)),
      on_second_launch_(std::move(on_second_launch)),
      options_(std::move(options)) {}

SingleInstanceFacility::~SingleInstanceFacility() = default;

InitResult SingleInstanceFacility::init(App& app) {
  const LaunchMessage launch = options_.launch.value_or(
      LaunchMessage{platform::current_working_folder(), platform::current_process_arguments()});
  const std::string folder = options_.folder.value_or(InstanceChannel::default_folder(identifier_));

  // Runs on the channel's listener thread; the handler itself runs on the UI thread.
  auto on_message = [&app, handler = on_second_launch_](std::string message) {
    // A launch while we close must neither end on our word (nothing would be left running) nor
    // start beside us on files still being written: left unanswered, it waits for our lock.
    if (app.closing()) return false;
    app.post([&app, handler, launch = decode_launch_message(message)] {
      if (handler && !app.exiting()) handler(app, launch.args, launch.cwd);
    });
    return true;
  };

  auto acquired = InstanceChannel::acquire(folder, encode_launch_message(launch.cwd, launch.args), on_message);
  switch (acquired.role) {
    case InstanceChannel::Role::primary: channel_ = std::move(acquired.channel); return InitResult::ok();
    case InstanceChannel::Role::handed_over: return InitResult::exit_now(0);
    case InstanceChannel::Role::unguarded:
      // Carry on as a normal instance; the native side keeps no log to say why.
      return InitResult::ok();
  }
  return InitResult::ok();
}

void SingleInstanceFacility::on_exit(App&) { channel_.reset(); }

}  // namespace nimbrel::shell
