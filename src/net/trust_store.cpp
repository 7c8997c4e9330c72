/*
 * Exposes the root certificates linked into the program as one PEM view, without copying them.
 */
#include "net/trust_store.h"

extern "C" {
extern const char nimbrel_ca_bundle_start[];
extern const char nimbrel_ca_bundle_end[];
}

namespace nimbrel::net {

std::string_view builtin_roots_pem() {
  return {nimbrel_ca_bundle_start, static_cast<std::size_t>(nimbrel_ca_bundle_end - nimbrel_ca_bundle_start)};
}

}  // namespace nimbrel::net
