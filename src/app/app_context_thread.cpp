/*
 * Builds the application context on a helper thread while the caller blocks: the thread fills a
 * state object on the caller's stack, and the join comes before the result is moved out.
 */
#include "app/app_context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace nimbrel {
namespace {

// Lives in the caller's frame and reaches the thread as a raw pointer, so that frame must not
// return before the join.
struct ThreadState {
  EmbeddedPageAssets assets;
  std::optional<AppContext> context;
};

void* thread_main(void* arg) {
  auto* state = static_cast<ThreadState*>(arg);
  pthread_setname_np(pthread_self(), "app-context");  // the kernel keeps 15 characters
  try {
    // If the build throws, nothing is emplaced and the context stays empty, which is how the
    // caller learns of the failure.
    state->context.emplace(app_context_thread_body(state->assets));
  } catch (const std::bad_alloc&) {
    std::abort();  // out of memory ends the process at once
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed\n", kContextThreadName);
  }
  return nullptr;
}

}  // namespace

AppContext app_context_thread_body(EmbeddedPageAssets assets) { return build_app_context(assets); }

std::optional<AppContext> build_app_context_on_thread(EmbeddedPageAssets assets) {
  ThreadState state{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  // Only an initialised attribute object may be destroyed.
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
              pthread_create(&thread, &attr, thread_main, &state) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::_Exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(state.context);
}

}  // namespace nimbrel
