/*
 * Drives the updater through its page commands against a real https server on the loopback
 * address, from the check for a release to the start of the installer. Each test serves a manifest
 * and usually a package, calls "check", and passes the "rid" of the answer to
 * "download_and_install". Replies arrive through the UI thread, so the tests keep the queue
 * backend running until an answer or a quit is seen. The installer itself does not run: a replaced
 * start hook takes its path. Signatures, size limits, redirects, temporary folders, progress
 * events and the program's exit are all checked from the outside.
 */
#include <gtest/gtest.h>
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/config/app_context.h"
#include "fake_backend.h"
#include "shell/facilities/updater_facility.h"
#include "temp_dir.h"
#include "test_certificate.h"
#include "updater_test_support.h"

namespace nimbrel {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

const testing::TestCertificate& loopback_cert() {
  // Made once and shared by the tests. It names both the address and "localhost" because the
  // client compares the certificate with the host in the URL.
  static const auto cert = testing::make_test_certificate({"127.0.0.1", "localhost"});
  return cert;
}

// An https server on 127.0.0.1 answering each request with the raw response its handler makes.
class UpdateServer {
 public:
  using Handler = std::function<std::string(const std::string& target)>;
  UpdateServer(Handler handler, const testing::TestCertificate& cert) : handler_(std::move(handler)) {
    tls_.use_certificate_chain(asio::buffer(cert.cert_pem));
    tls_.use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free one, so that test runs side by side do not collide.
    // origin() reads the chosen port back from the acceptor.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    // The thread starts last, when the socket is listening and all members exist. It serves one
    // connection after another, so a handler is not run by two requests at once, but it does run
    // outside the test's own thread.
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(io_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        // The flag is checked even after a successful accept, so a connection that arrives during
        // the shutdown is dropped.
        if (ec || stopping_) return;
        serve(std::move(socket));
      }
    });
  }
  ~UpdateServer() {
    // The order matters: the flag is raised first, then shutting down the listening socket wakes
    // the blocked accept, and the join waits for the thread to finish. Without the wake-up the
    // join would hang, and without the join the thread would use destroyed members.
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void serve(tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), tls_);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    // A client that does not accept the certificate breaks off here. That is expected in one of
    // the tests, so it is no failure of the server.
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(stream, buffer, req, ec);
    if (ec) return;
    std::string target(req.target());
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(target);
    }
    std::string raw = handler_(target);
    // Errors in writing are ignored on purpose of the cases: a client that refuses a body for its
    // size may hang up before all of it is sent.
    asio::write(stream, asio::buffer(raw), ec);
    stream.shutdown(ec);
  }

  Handler handler_;
  asio::io_context io_;
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

std::string response(int status, const std::string& reason, const std::string& body, const std::string& extra = "") {
  // `extra` stands before the blank line that ends the headers, so each header in it must bring
  // its own line end. For example, the body "nope" yields "Content-Length: 4", then the extra
  // headers, the blank line and the body.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// A body sent without announcing its length, as big as asked.
std::string unannounced(std::size_t size) {
  std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  const std::size_t chunk = 64 * 1024;
  char head[32];
  // Each chunk is its length in hexadecimal, the bytes and a line end; a chunk of length 0 ends
  // the body. For 1 MiB plus 1 byte this gives sixteen chunks headed "10000" and one headed "1".
  for (std::size_t sent = 0; sent < size; sent += chunk) {
    std::size_t n = std::min(chunk, size - sent);
    std::snprintf(head, sizeof head, "%zx\r\n", n);
    raw += head;
    raw.append(n, ' ');
    raw += "\r\n";
  }
  return raw + "0\r\n\r\n";
}

AppContext running_context() {
  AppContext context;
  context.config.product_name = "Nimbrel";
  // The version all offers are measured against: 0.3.14 is newer, 0.3.2 is older.
  context.config.version = "0.3.13";
  return context;
}

struct PageAnswer {
  std::optional<json> resolved;
  std::optional<std::string> rejected;
  bool arrived() const { return resolved || rejected; }
};

// A small shell script serves as the installer. If it were run, it would write its arguments to a
// file beside itself, which the check for an empty temporary folder would reveal.
const std::string kScript = "#!/bin/sh\necho \"$@\" > \"$0.ran\"\n";

// One update server and one program; each case says what the server offers and what the user sees.
struct Case {
  const char* what;
  // The version the check must report, which also appears in the names of the installer's file and
  // folder. It has no role in cases that offer no update.
  std::string version = "0.3.14";
  std::function<std::string(const std::string& origin, const testing::TestKey& key)> manifest;  // raw response
  std::function<std::string(const std::string& origin, const testing::TestKey& key)> package;   // raw response
  std::string check;    // "none", "update", or the error text (or its start)
  std::string install;  // "" when not tried, "ok", or the error text (or its start)
};

class UpdaterFacilityTest : public ::testing::Test {
 protected:
  // The answer is held by a shared pointer because the callbacks may run after this method has
  // returned. It does not wait; that the command is accepted is checked at once, its result later.
  std::shared_ptr<PageAnswer> start(shell::UpdaterFacility& facility, const std::string& command, json args) {
    auto answer = std::make_shared<PageAnswer>();
    shell::Reply reply(*app_, testing::as_json([answer](std::string text) { answer->resolved = json::parse(text); }),
                       [answer](std::string error) { answer->rejected = std::move(error); });
    // The call poses as the page in the main window, at the program's own origin.
    shell::Call call{command, std::move(args), {"main", "nimbrel://localhost", 0}, reply};
    EXPECT_TRUE(facility.handle(*app_, call)) << command;
    return answer;
  }
  PageAnswer call(shell::UpdaterFacility& facility, const std::string& command, json args = json::object()) {
    auto answer = start(facility, command, std::move(args));
    // Runs the UI thread's queue until the answer is there, for up to the backend's patience of 30
    // s. Blocking here instead would keep the answer from being delivered.
    EXPECT_TRUE(backend_.run_until([&] { return answer->arrived(); })) << command << " never answered";
    return *answer;
  }
  shell::UpdaterOptions options(std::vector<std::string> endpoints) {
    shell::UpdaterOptions o;
    o.endpoints = std::move(endpoints);
    o.pubkey = key_.pub_base64();
    // Makes the client trust the test server's certificate, which no public authority has signed.
    o.ca_pem = loopback_cert().cert_pem;
    // A root of its own lets a test see whether a folder was left behind.
    o.temp_root = temp_.path().string();
    // Records the path and reports success in place of running the file. It refers to the fixture,
    // so the facility must not outlive it.
    o.start = [this](const std::string& path) -> std::optional<std::string> {
      started_.push_back(path);
      return std::nullopt;
    };
    return o;
  }
  bool temp_empty() const { return std::filesystem::is_empty(temp_.path()); }

  // Declared before the application that is built on it, so it is also destroyed after it.
  testing::QueueBackend backend_{{.patience = 30s}};
  // The program leaves once per application: each case runs in one of its own.
  std::unique_ptr<shell::App> app_ = std::make_unique<shell::App>(running_context(), backend_);
  // The quit flag belongs to the backend and survives the application, so it must be reset as
  // well, or the next case would seem to have quit.
  void fresh_app() {
    backend_.quit_called = false;
    app_ = std::make_unique<shell::App>(running_context(), backend_);
  }
  testing::TestKey key_ = testing::make_test_key();
  testing::TempDir temp_;
  std::vector<std::string> started_;
};

std::string manifest_for(const std::string& version, const std::string& url, const std::string& signature,
                         const std::string& platform = "linux-x86_64") {
  // The package's URL and signature are filed under a platform name. With another name than the
  // default, the manifest is valid but holds nothing for this machine.
  json m = {{"version", version},
            {"notes", "Line one\nLine two"},
            {"pub_date", "2026-12-20T09:30:00Z"},
            {"platforms", {{platform, {{"url", url}, {"signature", signature}}}}}};
  return response(200, "OK", m.dump(), "Content-Type: application/json\r\n");
}

TEST_F(UpdaterFacilityTest, ChecksAndInstallsAsTheServerSays) {
  auto signed_manifest = [](std::string version, std::string package, bool prehashed = true) {
    return [=](const std::string& origin, const testing::TestKey& key) {
      return manifest_for(version, origin + "/pkg",
                          key.sign_base64(package, prehashed, "nimbrel " + version + " linux-x86_64"));
    };
  };
  auto serve = [](std::string bytes) {
    return [=](const std::string&, const testing::TestKey&) { return response(200, "OK", bytes); };
  };
  const auto other_key = testing::make_test_key();
  std::string changed = kScript;
  // Swaps the final line end for a space: the length stays the same, so a check of the size would
  // not notice the change.
  changed.back() = ' ';
  // The installer is the second entry, after a text file, so it has to be picked out of the
  // archive. The signature covers the archive's bytes, not the script inside.
  const std::string zip = testing::make_zip({{"notes.txt", "n"}, {"install.sh", kScript}});

  // Versions are compared by number: 0.3.2 is older than 0.3.13 although it sorts after it as
  // text. A pre-release ranks below its release, so 0.3.13-rc.1 is no update, while
  // 0.3.13+hotfix.1 is taken as newer than 0.3.13. Signature faults show up at the install, not at
  // the check, so those cases expect "update" first and the error afterwards.
  const Case cases[] = {
      {"no update (204)", "",
       [](auto&, auto&) { return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"); }, nullptr,
       "none"},
      {"the running version", "", signed_manifest("0.3.13", kScript), nullptr, "none"},
      {"an older version", "", signed_manifest("0.3.2", kScript), nullptr, "none"},
      {"a lower pre-release", "", signed_manifest("0.3.13-rc.1", kScript), nullptr, "none"},
      {"a newer version, pre-hashed signature", "0.3.14", signed_manifest("0.3.14", kScript), serve(kScript), "update",
       "ok"},
      {"a newer version, plain signature", "0.3.14", signed_manifest("0.3.14", kScript, false), serve(kScript),
       "update", "ok"},
      {"a newer pre-release", "0.3.14-beta.2", signed_manifest("0.3.14-beta.2", kScript), serve(kScript), "update",
       "ok"},
      {"build metadata", "0.3.13+hotfix.1", signed_manifest("0.3.13+hotfix.1", kScript), serve(kScript), "update",
       "ok"},
      {"a program in a ZIP", "0.3.14", signed_manifest("0.3.14", zip), serve(zip), "update", "ok"},
      {"only for Windows", "",
       [](const std::string& origin, const testing::TestKey& key) {
         // The offered 0.3.1 is older than the running version, and yet the missing platform is
         // reported rather than "no update".
         return manifest_for("0.3.1", origin + "/pkg", key.sign_base64(kScript), "windows-x86_64");
       },
       nullptr, "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
      {"no url", "", [](auto&, auto&) { return response(200, "OK", R"({"version":"0.3.14","signature":"x"})"); },
       nullptr, "the `url` field was not set on the updater response"},
      {"no signature", "",
       [](auto&, auto&) { return response(200, "OK", R"({"version":"0.3.14","url":"https://x"})"); }, nullptr,
       "the `signature` field was not set on the updater response"},
      {"a bad pub_date", "",
       [](auto&, auto&) {
         // The date is malformed while url and signature are present, so that nothing else can be
         // the reason for the error.
         return response(200, "OK",
                         R"({"version":"0.3.14","pub_date":"26.12.2026","url":"https://x","signature":"x"})");
       },
       nullptr, "invalid value for `pub_date`: "},
      {"not found", "", [](auto&, auto&) { return response(404, "Not Found", "nope"); }, nullptr,
       "Could not fetch a valid release JSON from the remote"},
      {"a manifest over 1 MiB", "", [](auto&, auto&) { return unannounced(1024 * 1024 + 1); }, nullptr,
       "response body"},
      {"another key", "0.3.14",
       [&](const std::string& origin, const testing::TestKey&) {
         // The signature is well formed and fits the package; just the key behind it is not the
         // one the facility was given.
         return manifest_for("0.3.14", origin + "/pkg", other_key.sign_base64(kScript));
       },
       serve(kScript), "update", "The signature was created with a different key than the one provided"},
      {"one changed byte", "0.3.14", signed_manifest("0.3.14", kScript), serve(changed), "update",
       "The signature verification failed"},
      {"an edited trusted comment", "0.3.14",
       [](const std::string& origin, const testing::TestKey& key) {
         auto sig = minisign::sign(kScript, key.sec, "timestamp:1", true);
         // Changed after signing. The package's own signature still holds, so what must fail is
         // the second signature, which covers the comment. The version is read from that comment,
         // hence the need to protect it.
         sig.trusted_comment = "timestamp:2";
         return manifest_for("0.3.14", origin + "/pkg", base64_encode(minisign::signature_file(sig, "c")));
       },
       serve(kScript), "update", "The trusted comment's signature verification failed"},
      {"a signature that is not Base64", "0.3.14",
       [](const std::string& origin, const testing::TestKey&) {
         // The bad signature passes the check and is found at the install, when it is first
         // decoded.
         return manifest_for("0.3.14", origin + "/pkg", "%%%");
       },
       serve(kScript), "update",
       "The signature could not be decoded as Base64; it must be the contents of the package's .sig file"},
      {"an older signed package offered as newer", "9.9.9",
       [](const std::string& origin, const testing::TestKey& key) {
         // The signature is genuine, but its comment says 0.3.2 while the manifest says 9.9.9.
         // Without this comparison an old release could be passed off as an update.
         return manifest_for("9.9.9", origin + "/pkg", key.sign_base64(kScript, true, "nimbrel 0.3.2 linux-x86_64"));
       },
       serve(kScript), "update", "The package is not signed as version 9.9.9"},
      {"a signature that names no version", "0.3.14",
       [](const std::string& origin, const testing::TestKey& key) {
         // A comment without product and version is refused, not taken as a match.
         return manifest_for("0.3.14", origin + "/pkg", key.sign_base64(kScript, true, "timestamp:1\tfile:pkg"));
       },
       serve(kScript), "update", "The package is not signed as version 0.3.14"},
      {"signed junk", "0.3.14", signed_manifest("0.3.14", "junk"), serve("junk"), "update",
       "invalid updater binary format"},
      {"a signed Windows installer", "0.3.14", signed_manifest("0.3.14", "MZjunk"), serve("MZjunk"), "update",
       "invalid updater binary format"},
      {"a package announced over 256 MiB", "0.3.14", signed_manifest("0.3.14", kScript),
       [](auto&, auto&) {
         // The announced length is 256 * 1024 * 1024 + 1 = 268435457, one byte over the limit.
         // Just 4096 bytes follow, so the test need not send a quarter of a gigabyte.
         return "HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\nConnection: close\r\n\r\n" + std::string(4096, 'x');
       },
       "update", "response body"},
      {"a package redirected to http", "0.3.14", signed_manifest("0.3.14", kScript),
       [](auto&, auto&) { return response(302, "Found", "", "Location: http://127.0.0.1:1/pkg\r\n"); }, "update",
       "redirect from https to http refused"},
      {"a package at an http URL", "0.3.14",
       [](const std::string&, const testing::TestKey& key) {
         // The URL leads away from the test server, so the case needs no package. The check still
         // offers the update; the scheme is refused at the install.
         return manifest_for("0.3.14", "http://127.0.0.1:1/pkg", key.sign_base64(kScript));
       },
       nullptr, "update", "The update package URL must use a secure protocol like `https`."},
      {"a missing package", "0.3.14", signed_manifest("0.3.14", kScript),
       [](auto&, auto&) { return response(404, "Not Found", ""); }, "update",
       "Download request failed with status: 404 Not Found"},
      {"a missing package, no reason phrase (as over HTTP/2)", "0.3.14", signed_manifest("0.3.14", kScript),
       [](auto&, auto&) { return response(404, "", ""); }, "update",
       "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The handler refers to this string, so it is declared before the server: the server goes
    // first at the end of the round, and its thread is joined while the string still exists.
    std::string origin;
    UpdateServer server(
        [&](const std::string& target) {
          if (target == "/latest.json") return c.manifest(origin, key_);
          return c.package ? c.package(origin, key_) : response(500, "Internal Server Error", "");
        },
        loopback_cert());
    // Known once the port is bound. It is set before the first request, and so before the handler
    // reads it.
    origin = server.origin();
    started_.clear();
    fresh_app();
    shell::UpdaterFacility facility(options({origin + "/latest.json"}));
    facility.init(*app_);

    auto checked = call(facility, "check");
    if (c.check == "none") {
      ASSERT_TRUE(checked.resolved) << checked.rejected.value_or("");
      // "No update" is a successful answer holding null, not an error.
      EXPECT_TRUE(checked.resolved->is_null()) << *checked.resolved;
    } else if (c.check == "update") {
      ASSERT_TRUE(checked.resolved && checked.resolved->is_object()) << checked.rejected.value_or("");
      const json& u = *checked.resolved;
      EXPECT_EQ(u["version"], c.version);
      EXPECT_EQ(u["currentVersion"], "0.3.13");
      EXPECT_EQ(u["body"], "Line one\nLine two");
      EXPECT_EQ(u["date"], "2026-12-20T09:30:00Z");
      EXPECT_EQ(u["rawJson"]["version"], c.version);
      // "rid" refers to the update found by this facility's check; 7 is the channel for the
      // progress events.
      auto installed = call(facility, "download_and_install", {{"rid", u["rid"]}, {"onEvent", 7}});
      if (c.install == "ok") {
        ASSERT_TRUE(installed.resolved) << installed.rejected.value_or("");
        ASSERT_EQ(started_.size(), 1u);
        auto path = std::filesystem::path(started_[0]);
        EXPECT_EQ(path.filename(), "Nimbrel-" + c.version + "-installer");
        EXPECT_TRUE(path.parent_path().filename().string().starts_with("Nimbrel-" + c.version + "-updater-"));
        EXPECT_EQ(path.parent_path().parent_path(), temp_.path());
        // Checks the permissions of both the folder and the file: owner alone, with the execute
        // bit that starting the file needs.
        struct stat folder {
        }, file{};
        ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
        ASSERT_EQ(::stat(path.c_str(), &file), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(file.st_mode & 0777, 0700u);
        std::ifstream in(path, std::ios::binary);
        // Compared with the script even in the ZIP case, where the file must be the unpacked entry
        // and not the archive.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kScript);
        // The reply comes before the program leaves, so the queue has to run on until the quit is
        // asked for.
        EXPECT_TRUE(backend_.run_until([&] { return backend_.quit_called; })) << "the program did not leave";
        // After a successful start the folder stays, because the installer runs from it. The test
        // removes it, so that the next case begins with an empty root.
        std::filesystem::remove_all(path.parent_path());
        continue;
      }
      ASSERT_TRUE(installed.rejected) << "installed although: " << c.install;
      EXPECT_TRUE(installed.rejected->starts_with(c.install)) << *installed.rejected;
    } else {
      ASSERT_TRUE(checked.rejected) << (checked.resolved ? checked.resolved->dump() : "");
      EXPECT_TRUE(checked.rejected->starts_with(c.check)) << *checked.rejected;
    }
    // Reached by the cases that install nothing, whether there was no update, the check failed or
    // the install was refused. None of them may leave a trace.
    EXPECT_TRUE(started_.empty()) << "an installer was started";
    EXPECT_TRUE(temp_empty()) << "a temporary folder was left";
    EXPECT_FALSE(backend_.quit_called);
  }
}

TEST_F(UpdaterFacilityTest, FromTheInstallerStartOnLaunchesWaitForUsToLeave) {
  std::string origin;
  UpdateServer server(
      [&](const std::string& target) {
        if (target == "/latest.json") return manifest_for("0.3.14", origin + "/pkg", key_.sign_base64(kScript));
        return response(200, "OK", kScript);
      },
      loopback_cert());
  origin = server.origin();
  for (bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "the installer starts" : "the installer cannot start");
    fresh_app();
    std::optional<bool> closing_at_start;
    auto o = options({origin + "/latest.json"});
    o.start = [&](const std::string& path) -> std::optional<std::string> {
      // Read at the very moment of the start. The flag must be up before the installer runs,
      // because the installer may launch the new program while this one is still leaving.
      closing_at_start = app_->closing();
      if (!starts) return "could not start the installer: Permission denied";
      // Acts as the installer clearing up after itself. On the failing path above nothing is
      // removed here, so the empty folder seen at the end is the facility's own work.
      std::filesystem::remove_all(std::filesystem::path(path).parent_path());
      return std::nullopt;
    };
    shell::UpdaterFacility facility(o);
    facility.init(*app_);
    EXPECT_FALSE(app_->closing());
    auto checked = call(facility, "check");
    ASSERT_TRUE(checked.resolved && checked.resolved->is_object()) << checked.rejected.value_or("");
    auto installed = call(facility, "download_and_install", {{"rid", (*checked.resolved)["rid"]}, {"onEvent", 7}});
    EXPECT_EQ(closing_at_start, true) << "the installer's launch of the program must not be taken by us";
    if (starts) {
      EXPECT_TRUE(installed.resolved) << installed.rejected.value_or("");
      EXPECT_TRUE(backend_.run_until([&] { return backend_.quit_called; }));
      EXPECT_TRUE(app_->closing());
    } else {
      EXPECT_EQ(installed.rejected, "could not start the installer: Permission denied");
      // The flag is taken back when the start fails; if it stayed up, the surviving program would
      // turn down later launches.
      EXPECT_FALSE(app_->closing()) << "a program that stays must take launches again";
      EXPECT_FALSE(backend_.quit_called);
    }
    EXPECT_TRUE(temp_empty());
  }
}

// Calls a command as the page in "main" would, running the UI thread until the answer: the reply's
// JSON text or "rejected: <text>".
std::string page_call(testing::QueueBackend& backend, const std::string& command, json args) {
  // Shared with the callbacks, so an answer that comes after the wait has ended still has a place
  // to go.
  auto answer = std::make_shared<std::optional<std::string>>();
  json message = {{"cmd", command}, {"args", std::move(args)}};
  backend.page_calls({"main", "nimbrel://localhost", message.dump(),
                      testing::as_json([answer](std::string reply) { *answer = std::move(reply); }),
                      [answer](std::string error) { *answer = "rejected: " + error; }});
  // Running out of patience gives a text of its own, which differs from both a reply and a
  // rejection.
  if (!backend.run_until([&] { return answer->has_value(); })) return "no answer";
  return **answer;
}

TEST_F(UpdaterFacilityTest, ReportsTheDownloadAsItArrivesThenInstalls) {
  // Padded so that it arrives in many pieces.
  const std::string package = kScript + "# " + std::string(600 * 1024, 'p') + "\n";
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "length announced" : "length not announced");
    std::string origin;
    UpdateServer server(
        [&](const std::string& target) {
          if (target == "/latest.json") return manifest_for("0.3.14", origin + "/pkg", key_.sign_base64(package));
          if (announced) return response(200, "OK", package);
          std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
          char head[32];
          // The whole package goes out as a single chunk. The pieces the page hears of come from
          // the client's reads, not from the server's chunks.
          std::snprintf(head, sizeof head, "%zx\r\n", package.size());
          return raw + head + package + "\r\n0\r\n\r\n";
        },
        loopback_cert());
    origin = server.origin();

    // This test needs a main window that records deliveries, so it has its own backend with
    // windows and runs the full shell instead of the fixture's application.
    testing::QueueBackend backend({.patience = 30s, .makes_windows = true});
    shell::App* app = nullptr;
    std::optional<std::size_t> seen_at_start;  // events the page had when the installer started
    auto o = options({origin + "/latest.json"});
    o.start = [&](const std::string& path) -> std::optional<std::string> {
      std::filesystem::remove_all(std::filesystem::path(path).parent_path());
      // Runs on the UI thread after everything sent before the start.
      app->post([&] { seen_at_start = backend.window("main").delivered.size(); });
      return std::nullopt;
    };
    backend.loop = [&] {
      // With exceptions turned off, a text that is not JSON, such as "rejected: ...", gives a
      // value that is not an object, and the next line shows it.
      json update = json::parse(page_call(backend, "plugin:updater|check", json::object()), nullptr, false);
      ASSERT_TRUE(update.is_object()) << update;
      EXPECT_EQ(page_call(backend, "plugin:updater|download_and_install", {{"rid", update["rid"]}, {"onEvent", 7}}),
                "null");
      // The quit and the count arrive separately, so the loop waits for both. A failed assertion
      // in this lambda ends the loop alone; the checks after the run are still made.
      ASSERT_TRUE(backend.run_until([&] { return backend.quit_called && seen_at_start; }));
    };
    shell::Builder builder;
    builder.facility(std::make_unique<shell::UpdaterFacility>(o));
    builder.setup([&](shell::App& a) -> std::optional<std::string> {
      app = &a;
      return std::nullopt;
    });
    auto outcome = builder.run(build_app_context(embedded_page_assets()), backend);
    ASSERT_FALSE(outcome.error) << *outcome.error;

    std::vector<json> events;
    for (const auto& [channel, message] : backend.window("main").delivered)
      if (channel == 7) events.push_back(json::parse(message));
    ASSERT_GE(events.size(), 4u) << "Started, Progress in more than one event, Finished";
    // Without an announced length the event carries null, so the page can tell "unknown" from
    // zero.
    EXPECT_EQ(events.front(), (json{{"event", "Started"},
                                    {"data", {{"contentLength", announced ? json(package.size()) : json(nullptr)}}}}));
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    std::uint64_t total = 0;
    // Skips the first and the last event, which are Started and Finished. Everything between must
    // be Progress, with no empty pieces and a sum equal to the package's size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i]["event"], "Progress") << events[i];
      EXPECT_GT(events[i]["data"]["chunkLength"].get<std::uint64_t>(), 0u);
      total += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, package.size());
    // The count taken at the start equals the final one, so no progress event came after the
    // installer was started.
    EXPECT_EQ(seen_at_start, backend.window("main").delivered.size()) << "every event came before the install";
  }
}

TEST_F(UpdaterFacilityTest, ConnectionFailuresAndRefusedEndpoints) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>()> endpoints;
    const char* error;  // start of the text
  };
  std::unique_ptr<UpdateServer> untrusted;
  // Valid for the right address but not the certificate the client was told to trust, so the lack
  // of trust is the one reason left. Were it ignored, the server's 204 would read as "no update"
  // and the case would fail.
  const auto stranger = testing::make_test_certificate({"127.0.0.1"});
  untrusted =
      std::make_unique<UpdateServer>([](const std::string&) { return response(204, "No Content", ""); }, stranger);
  // A port nobody listens on: take one and let it go.
  std::string down;
  {
    asio::io_context io;
    // The other server already holds its port, so the one taken here is different. Closing the
    // acceptor at the end of the block leaves nobody to answer on it.
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    down = "https://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/latest.json";
  }
  const Case cases[] = {
      {"server down", [&] { return std::vector<std::string>{down}; }, "request failed: Failed to connect to 127.0.0.1"},
      {"untrusted certificate", [&] { return std::vector<std::string>{untrusted->origin() + "/latest.json"}; },
       "request failed: SSL certificate problem"},
      {"an http endpoint", [] { return std::vector<std::string>{"http://127.0.0.1:1/latest.json"}; },
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"no endpoint", [] { return std::vector<std::string>{}; },
       "Could not fetch a valid release JSON from the remote"},
  };
  // The cases share one application, since none of them gets as far as leaving the program.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::UpdaterFacility facility(options(c.endpoints()));
    facility.init(*app_);
    auto checked = call(facility, "check");
    ASSERT_TRUE(checked.rejected);
    EXPECT_TRUE(checked.rejected->starts_with(c.error)) << *checked.rejected;
  }
  shell::UpdaterFacility facility(options({}));
  facility.init(*app_);
  // Both commands are recognised and answered with a rejection; call() would fail if the facility
  // did not take them as its own.
  for (const char* command : {"download", "install"}) EXPECT_EQ(call(facility, command).rejected, "not supported");
  // No check has run on this facility, so it has given out no id, and 99 must be refused before
  // anything is fetched.
  EXPECT_EQ(call(facility, "download_and_install", {{"rid", 99}, {"onEvent", 1}}).rejected, "invalid resource id");
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(temp_empty());
}

}  // namespace
}  // namespace nimbrel
