#pragma once
// Starts the backend stand-in on a free loopback port for one test and stops it afterwards.
// Answers are set through its rules file; every request it received is read from its log.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/base64url.hpp"

extern char** environ;

namespace quillora::testing {

inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A certificate authority made for this test, and a server certificate it signed.
struct TestCa {
  std::filesystem::path dir;
  std::string ca_file() const { return (dir / "ca.pem").string(); }
  std::string cert() const { return (dir / "server.pem").string(); }
  std::string key() const { return (dir / "server.key").string(); }

  static TestCa make() {
    TestCa ca{make_temp_dir("ql-test-ca")};
    const std::string cmd =
        std::string(QL_FIXTURES_DIR) + "/auth/make-test-ca.sh " + ca.dir.string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making the test CA failed");
    return ca;
  }
};

class StandIn {
 public:
  // `ca` given: HTTPS with the CA's server certificate, reached as https://localhost:PORT.
  // `port` 0: any free port.
  explicit StandIn(const TestCa* ca = nullptr, int port = 0)
      : dir_(make_temp_dir("ql-standin")), tls_(ca != nullptr) {
    set_rules(nlohmann::json::array());
    std::vector<std::string> args{
        std::string(QL_BINARY_DIR) + "/tools/backend-standin/ql-backend-standin",
        "--port",
        std::to_string(port),
        "--port-file",
        path("port"),
        "--script",
        path("rules.json"),
        "--log",
        path("requests.jsonl")};
    if (ca) args.insert(args.end(), {"--tls-cert", ca->cert(), "--tls-key", ca->key()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("starting the stand-in failed");
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::ifstream in(path("port"));
      in >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (port_ == 0) throw std::runtime_error("the stand-in did not report its port");
  }
  ~StandIn() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  std::string origin() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
  }

  // rules: an array of rule objects (see the stand-in's description).
  void set_rules(const nlohmann::json& rules) {
    std::ofstream(path("rules.json.tmp")) << nlohmann::json{{"rules", rules}}.dump();
    std::filesystem::rename(path("rules.json.tmp"), path("rules.json"));
  }
  void answer(const std::string& path_text, int status, const std::string& body) {
    set_rules(nlohmann::json::array({{{"path", path_text}, {"status", status}, {"body", body}}}));
  }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(path("requests.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  static std::string raw(const nlohmann::json& request) {
    auto bytes = base64url_decode(request.at("raw").get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  void clear_requests() { std::filesystem::remove(path("requests.jsonl")); }

 private:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillora::testing
