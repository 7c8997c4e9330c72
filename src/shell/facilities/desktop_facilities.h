#pragma once
// The URL opener and the pages' notification facility, both over the desktop's services.
#include "shell/app.h"

namespace nimbrel::shell {

class OpenerFacility final : public Facility {
 public:
  std::string_view name() const override { return "opener"; }
  bool handle(App& app, Call& call) override;
};

class NotificationFacility final : public Facility {
 public:
  std::string_view name() const override { return "notification"; }
  bool handle(App& app, Call& call) override;
};

}  // namespace nimbrel::shell
