/*
 * Looks for a newer release, then downloads, verifies and starts its installer. check walks the
 * endpoints one after another through try_endpoint and, for a newer version, stores an Update in
 * the app's resource table and gives the page its id. download_and_install takes that id, streams
 * the package while DownloadProgress informs the page, and hands the result to the installing_
 * thread, which verifies, writes and starts it. Client callbacks return to the app through post,
 * and busy_ admits one installation at a time. init must come first, since it creates both HTTP
 * clients.
 */
#include "shell/facilities/updater_facility.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/x509.h>

#include "core/updater/updater.h"
#include "net/trust_store.h"

#ifdef NIMBREL_UPDATER_TEST_CA
#include "updater_test_ca.h"  // generated: kUpdaterTestCa
#endif

// POSIX leaves declaring this variable to the program; start_detached passes it on so the
// installer inherits our environment.
extern char** environ;

namespace nimbrel::shell {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr const char* kInsecureEndpoint = "The configured updater endpoint must use a secure protocol like `https`.";
constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

// The operating system's store, as OpenSSL finds it; the built-in list when it is unreadable.
std::string system_roots() {
  std::ifstream in(X509_get_default_cert_file(), std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  std::string pem = s.str();
  // The content decides, not just whether the file opened: an empty file or one without a
  // certificate header also leads to the built-in list.
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) pem = std::string(net::builtin_roots_pem());
  return pem;
}

// Both settings are optional, and with no endpoints check answers kNoRelease. The test macros
// replace the endpoints and the key outright, but the test certificate is added to the roots.
UpdaterOptions compiled_in(const AppContext& context) {
  UpdaterOptions o;
  const auto& settings = context.config.facility_settings;
  if (settings.contains("updater")) {
    const auto& u = settings["updater"];
    if (u.contains("endpoints"))
      for (const auto& e : u["endpoints"]) o.endpoints.push_back(e.get<std::string>());
    if (u.contains("pubkey")) o.pubkey = u["pubkey"].get<std::string>();
  }
#ifdef NIMBREL_UPDATER_TEST_ENDPOINT
  o.endpoints = {NIMBREL_UPDATER_TEST_ENDPOINT};
#endif
#ifdef NIMBREL_UPDATER_TEST_PUBKEY
  o.pubkey = NIMBREL_UPDATER_TEST_PUBKEY;
#endif
  o.ca_pem = system_roots();
#ifdef NIMBREL_UPDATER_TEST_CA
  o.ca_pem += kUpdaterTestCa;
#endif
  return o;
}

std::string user_agent(const AppContext& context) {
  return context.config.product_name + "-updater/" + context.config.version;
}

// "404 Not Found", over HTTP/2 too, where the server sends no phrase.
std::string status_line(const net::HttpResponse& r) {
  const std::string phrase = net::reason_phrase(r);
  return std::to_string(r.status) + (phrase.empty() ? "" : " " + phrase);
}

bool https(const std::string& url) { return url.starts_with("https://"); }

// A fresh folder only we can enter, holding the installer; it goes again when a step fails.
struct PrivateFolder {
  // Stays empty until mkdtemp has succeeded, so the destructor has nothing to remove before that.
  std::string path;
  bool keep = false;
  ~PrivateFolder() {
    if (path.empty() || keep) return;
    // The destructor may run while an UpdateError is unwinding, so a failed removal must not
    // throw; the error code overload swallows it.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string write_installer(PrivateFolder& folder, const std::string& root, const std::string& stem,
                            const std::string& bytes) {
  // mkdtemp replaces the six X in place, so afterwards this string is the real folder name.
  std::string pattern = root + "/" + stem + "-updater-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw updater::UpdateError("could not make a temporary folder: " + std::string(std::strerror(errno)));
  folder.path = pattern;  // mkdtemp makes it 0700
  std::string file = pattern + "/" + stem + "-installer";
  // O_EXCL and O_NOFOLLOW make the open fail if the name already exists or is a link, O_CLOEXEC
  // keeps the descriptor out of the started process, and 0700 lets the owner execute the file.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) throw updater::UpdateError("could not write the installer: " + std::string(std::strerror(errno)));
  std::size_t done = 0;
  // write may accept only a part: if 4096 of 10000 bytes go out, the next round continues at
  // offset 4096. An interrupted call is repeated; any other error leaves done short of the size,
  // which the check after the loop turns into a failure.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == bytes.size() && ::fsync(fd) == 0;
  // close stands first in the expression so that it runs even after a failed write or fsync. The
  // file must be closed before it is started, because Linux refuses to execute a file that is open
  // for writing.
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw updater::UpdateError("could not write the installer");
  return file;
}

std::optional<std::uint64_t> announced_length(const net::HttpResponse& r) {
  for (const auto& [name, value] : r.headers) {
    // 14 is the length of `content-length`; the name matches in any letter case.
    if (name.size() != 14 || strncasecmp(name.c_str(), "content-length", 14) != 0) continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be a number: `1024` counts, while an empty value or `1024, 1024` is
    // passed over and the search goes on.
    if (ec == std::errc() && end == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

// The download as the page's progress channel sees it: Started with the announced length, then the
// bytes that arrived since the last Progress (at most one per 64 KiB or 50 ms, so a fast link does
// not flood the page), then Finished. Used on the package client's thread only.
class DownloadProgress {
 public:
  DownloadProgress(App& app, Channel channel) : app_(app), channel_(std::move(channel)) {}

  void chunk(const net::HttpChunk& c) {
    if (c.status < 200 || c.status > 299) return;  // an error page is no package
    start(c.content_length);
    pending_ += c.bytes.size();
    auto now = std::chrono::steady_clock::now();
    // With 30 KiB chunks in quick succession the first two only add up; the third brings pending_
    // to 90 KiB, which goes out as one Progress.
    if (pending_ >= 64 * 1024 || now - last_ >= std::chrono::milliseconds(50)) flush(now);
  }

  void finish(const net::HttpResponse& r) {
    // If no chunk came, as with an empty body, Started is still due here; otherwise this call does
    // nothing. The flush then sends the bytes still held back, so the chunk lengths add up to the
    // whole body.
    start(announced_length(r));
    flush(std::chrono::steady_clock::now());
    app_.send(channel_, {{"event", "Finished"}});
  }

 private:
  void start(std::optional<std::uint64_t> length) {
    if (started_) return;
    started_ = true;
    // Counts the first 50 ms from Started; a default time point would make the first chunk flush
    // at once.
    last_ = std::chrono::steady_clock::now();
    app_.send(channel_,
              {{"event", "Started"}, {"data", {{"contentLength", length ? ordered(*length) : ordered(nullptr)}}}});
  }
  void flush(std::chrono::steady_clock::time_point now) {
    if (pending_ == 0) return;
    app_.send(channel_, {{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
    last_ = now;
  }

  App& app_;
  Channel channel_;
  bool started_ = false;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

// What check keeps for a later download_and_install. The page holds only the resource id, so the
// package URL and signature come from the parsed manifest and not from the call.
struct UpdaterFacility::Update final : Resource {
  updater::UpdateManifest manifest;
  updater::PlatformEntry entry;
};

std::optional<std::string> start_detached(const std::string& path) {
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  // posix_spawn returns its error code instead of setting errno, hence strerror(rc). The new
  // process is not waited for, so success says only that it was started.
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return "could not start the installer: " + std::string(std::strerror(rc));
  return std::nullopt;
}

UpdaterFacility::UpdaterFacility(std::optional<UpdaterOptions> options) : given_(std::move(options)) {}

UpdaterFacility::~UpdaterFacility() {
  // The thread uses this object's members, so it has to end before they go; destroying a
  // std::thread that is still joinable would also terminate the program.
  if (installing_.joinable()) installing_.join();
  if (manifest_client_) manifest_client_->shutdown();
  if (package_client_) package_client_->shutdown();
}

InitResult UpdaterFacility::init(App& app) {
  options_ = given_ ? *given_ : compiled_in(app.context());
  // Only what is unset gets filled in, so given options may replace the folder or the start step
  // independently.
  if (options_.temp_root.empty()) options_.temp_root = std::filesystem::temp_directory_path().string();
  if (!options_.start) options_.start = start_detached;
  net::HttpClientOptions manifest;
  manifest.ca_pem = options_.ca_pem;
  manifest.max_body = updater::kMaxManifestBytes;
  // Copied once ca_pem is set, so both clients check against the same roots and differ only in
  // their body limit.
  net::HttpClientOptions package = manifest;
  package.max_body = updater::kMaxPackageBytes;
  manifest_client_ = std::make_shared<net::HttpClient>(manifest);
  package_client_ = std::make_shared<net::HttpClient>(package);
  return InitResult::ok();
}

void UpdaterFacility::on_exit(App&) {
  manifest_client_->shutdown();
  package_client_->shutdown();
}

bool UpdaterFacility::handle(App& app, Call& call) {
  // download and install as separate steps are recognised but refused; only a command unknown here
  // returns false.
  if (call.command == "check") check(app, call);
  else if (call.command == "download_and_install") download_and_install(app, call);
  else if (call.command == "download" || call.command == "install") call.reply.reject("not supported");
  else return false;
  return true;
}

void UpdaterFacility::check(App& app, Call& call) {
  if (options_.endpoints.empty()) return call.reply.reject(kNoRelease);
  // The whole list is checked before the first request, so a single plain http entry fails the
  // check even if an earlier endpoint would have answered.
  for (const auto& e : options_.endpoints)
    if (!https(e)) return call.reply.reject(kInsecureEndpoint);
  try_endpoint(app, call.reply, call.caller.label, 0, "");
}

void UpdaterFacility::try_endpoint(App& app, Reply reply, std::string owner, std::size_t index,
                                   std::string last_error) {
  // Ends the recursion. Only the last endpoint's error counts: a bad status passes on an empty
  // text, so a connection error followed by a 500 is reported as kNoRelease.
  if (index >= options_.endpoints.size())
    return reply.reject(last_error.empty() ? std::string(kNoRelease) : last_error);
  net::HttpRequest request;
  request.url = options_.endpoints[index];
  request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(app.context())}};
  manifest_client_->start(std::move(request), [this, &app, reply, owner, index](net::HttpResult result) {
    app.post([this, &app, reply, owner, index, result = std::move(result)] {
      if (!result.response) return try_endpoint(app, reply, owner, index + 1, result.error);
      const auto& r = *result.response;
      // 204 means no update and ends the search; later endpoints are not asked.
      if (r.status == 204) return reply.resolve(nullptr);
      if (r.status < 200 || r.status > 299) return try_endpoint(app, reply, owner, index + 1, "");
      auto update = std::make_shared<Update>();
      try {
        update->manifest = updater::parse_manifest(r.body);
      } catch (const updater::UpdateError& e) {
        return try_endpoint(app, reply, owner, index + 1, e.what());
      }
      // From here on a failure is final: a manifest that parsed but has no entry for this platform
      // rejects the call instead of trying the next endpoint.
      try {
        // The platform is looked up even for a release that is not newer.
        update->entry = updater::find_platform(update->manifest, updater::own_platform_keys());
        const std::string& running = app.context().config.version;
        if (!updater::is_newer(update->manifest.version, running)) return reply.resolve(nullptr);
        ordered record;
        // Registered under the label of the window that asked, the same label download_and_install
        // uses to look it up.
        record["rid"] = app.resources().add(update, owner);
        record["currentVersion"] = running;
        record["version"] = update->manifest.version;
        record["date"] = update->manifest.pub_date ? ordered(*update->manifest.pub_date) : ordered(nullptr);
        record["body"] = update->manifest.notes ? ordered(*update->manifest.notes) : ordered(nullptr);
        record["rawJson"] = ordered::parse(r.body);
        reply.resolve(record);
      } catch (const updater::UpdateError& e) {
        reply.reject(e.what());
      }
    });
  });
}

void UpdaterFacility::download_and_install(App& app, Call& call) {
  const json& rid = call.args.value("rid", json());
  const json& on_event = call.args.value("onEvent", json());
  // The upper bound is the largest 32-bit value, so the later conversions to uint32_t lose
  // nothing: 4294967295 passes, 4294967296 and -1 do not.
  auto id = [](const json& j) {
    return j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 0xffffffff;
  };
  if (!id(rid)) return call.reply.reject("invalid args: rid");
  if (!id(on_event)) return call.reply.reject("invalid args: onEvent");
  auto update = app.resources().get<Update>(rid.get<std::uint32_t>(), call.caller.label);
  if (!update) return call.reply.reject("invalid resource id");
  if (busy_) return call.reply.reject("an update is being installed already");
  if (!https(update->entry.url))
    return call.reply.reject("The update package URL must use a secure protocol like `https`.");
  // Set only after the checks, so a refused call does not block the next one. A failure clears it
  // again; after a success it stays set, as the program is about to exit.
  busy_ = true;
  Channel channel{call.caller.label, call.caller.page, on_event.get<std::uint32_t>()};
  net::HttpRequest request;
  request.url = update->entry.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(app.context())}};
  Reply reply = call.reply;
  std::string stem = app.context().config.product_name + "-" + update->manifest.version;
  auto progress = std::make_shared<DownloadProgress>(app, channel);
  auto done = [this, &app, reply, update, stem, progress](net::HttpResult result) {
    // Same range as in chunk: an error page produces neither Started nor Finished, and the page
    // learns of it through the rejected reply.
    if (result.response && result.response->status >= 200 && result.response->status <= 299)
      progress->finish(*result.response);
    // Verifying a large package takes a while: off the UI thread and the client's thread.
    app.post([this, &app, reply, update, stem, result = std::move(result)]() mutable {
      // busy_ lets a new download begin only after the previous attempt has failed, so this waits
      // at most for that thread's last steps. The join is required, since assigning to a joinable
      // std::thread terminates the program.
      if (installing_.joinable()) installing_.join();
      installing_ = std::thread([this, &app, reply, update, stem, result = std::move(result)] {
        auto fail = [&](std::string why) {
          // Posted rather than written here, because handle reads busy_ on the app's side and not
          // on this thread.
          app.post([this] { busy_ = false; });
          reply.reject(std::move(why));
        };
        if (!result.response) return fail(result.error);
        const auto& r = *result.response;
        if (r.status < 200 || r.status > 299) return fail("Download request failed with status: " + status_line(r));
        std::optional<std::string> error;
        {
          PrivateFolder folder;  // gone before the page hears of a failure
          try {
            // The order matters: the signature is checked over the downloaded bytes, and its
            // result is compared with the manifest's version, before anything is unpacked or
            // written. An UpdateError in one step skips those after it.
            updater::check_signed_version(updater::verify_signature(r.body, options_.pubkey, update->entry.signature),
                                          update->manifest.version);
            updater::Installer installer = updater::installer_from_package(r.body);
            std::string path = write_installer(folder, options_.temp_root, stem, installer.bytes);
            // The installer starts the program again: that launch must wait for our lock rather
            // than hand over to us, who are about to leave.
            app.set_closing(true);
            error = options_.start(path);
            // A failed start takes the closing state back, since the program goes on running. The
            // folder is kept only after a successful start, because the installer then runs from
            // it.
            if (error) app.set_closing(false);
            folder.keep = !error;
          } catch (const updater::UpdateError& e) {
            error = e.what();
          }
        }
        if (error) return fail(*error);
        reply.resolve(nullptr);
        // Queued after the reply is resolved; exiting goes through the app and not directly from
        // this thread.
        app.post([&app] { app.exit(0); });
      });
    });
  };
  // Shares the progress object with done, which keeps it alive for as long as either callback
  // exists.
  package_client_->start(std::move(request), std::move(done), [progress](const net::HttpChunk& chunk) {
    progress->chunk(chunk);
    return true;
  });
}

}  // namespace nimbrel::shell
