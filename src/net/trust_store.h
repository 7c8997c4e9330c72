#pragma once
#include <string_view>

namespace nimbrel::net {

// The public root certificate authorities the program trusts, in PEM: Mozilla's list as
// packaged by Debian, compiled in at build time so that the system store plays no part.
std::string_view builtin_roots_pem();

}  // namespace nimbrel::net
