#pragma once
#include <optional>

#include "core/config/app_context.h"

namespace nimbrel {

// The configuration thread's whole body.
AppContext app_context_thread_body(EmbeddedPageAssets assets);

// Runs the body on a thread of its own with an 8 MiB stack and waits for it. Nothing when the body
// failed (its report is already on standard error). Ends the process when the thread cannot start.
std::optional<AppContext> build_app_context_on_thread(EmbeddedPageAssets assets);

inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;
inline constexpr const char* kContextThreadName = "create generated application context";

}  // namespace nimbrel
