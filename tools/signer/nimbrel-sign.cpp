// Makes release keys and signs update packages in the minisign formats.
//   nimbrel-sign keygen -p <public key file> -s <secret key file>
//   nimbrel-sign sign -s <secret key file> -m <file> [-x <signature file>] [-t <trusted comment>] [--plain]
// The secret key file is written without a password and with mode 0600: keep it off shared disks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "core/updater/minisign.h"

namespace {

using namespace nimbrel;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Never overwrites: a lost secret key cannot be made again.
void write_new_file(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path + " (does it exist already?)");
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

int usage() {
  std::cerr << "usage: nimbrel-sign keygen -p <public key> -s <secret key>\n"
               "       nimbrel-sign sign -s <secret key> -m <file> [-x <signature>] [-t <trusted comment>] [--plain]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::map<std::string, std::string> opts;
  bool plain = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plain") plain = true;
    else if ((a == "-p" || a == "-s" || a == "-m" || a == "-x" || a == "-t") && i + 1 < argc) opts[a] = argv[++i];
    else return usage();
  }
  try {
    if (command == "keygen") {
      if (!opts.count("-p") || !opts.count("-s")) return usage();
      auto [pk, sk] = minisign::generate_key_pair();
      write_new_file(opts["-s"], minisign::secret_key_file(sk), 0600);
      write_new_file(opts["-p"], minisign::public_key_file(pk), 0644);
      std::cout << "key id " << minisign::key_id_hex(pk.id) << "\n";
      return 0;
    }
    if (command == "sign") {
      if (!opts.count("-s") || !opts.count("-m")) return usage();
      auto sk = minisign::parse_secret_key(read_file(opts["-s"]));
      std::string data = read_file(opts["-m"]);
      std::string file = opts["-m"];
      std::string name = file.substr(file.find_last_of('/') + 1);
      std::string trusted =
          opts.count("-t") ? opts["-t"] : "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + name;
      auto sig = minisign::sign(data, sk, trusted, !plain);
      std::string out = opts.count("-x") ? opts["-x"] : file + ".minisig";
      write_file(out, minisign::signature_file(sig, "signature from nimbrel-sign secret key"));
      return 0;
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "nimbrel-sign: " << e.what() << "\n";
    return 1;
  }
}
