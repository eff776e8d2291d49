#pragma once
// Starts the backend stand-in on a free loopback port for one test and stops it afterwards.
// Answers are set through its rules file; every request it received is read from its log. A
// violation the stand-in logged fails the test at the end unless the test took it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
  // Refused by a client that trusts the CA: self-signed, or signed by the CA but expired.
  std::pair<std::string, std::string> self_signed() const {
    return {(dir / "self-signed.pem").string(), (dir / "self-signed.key").string()};
  }
  std::pair<std::string, std::string> expired() const {
    return {(dir / "expired.pem").string(), (dir / "expired.key").string()};
  }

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
  // `ca` given: HTTPS with the CA's server certificate (or `certificate`, a pair of certificate
  // and key files), reached as https://localhost:PORT. `port` 0: any free port.
  explicit StandIn(const TestCa* ca = nullptr, int port = 0,
                   std::pair<std::string, std::string> certificate = {})
      : dir_(make_temp_dir("ql-standin")), tls_(ca != nullptr) {
    if (ca && certificate.first.empty()) certificate = {ca->cert(), ca->key()};
    write_rules();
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
    if (ca)
      args.insert(args.end(), {"--tls-cert", certificate.first, "--tls-key", certificate.second});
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
    auto left = cleared_violations_;
    for (auto& v : violations()) left.push_back(std::move(v));
    for (const auto& v : left)
      ADD_FAILURE() << "the backend stand-in logged a violation: " << v.dump();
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
    rules_ = rules;
    write_rules();
  }
  // A refresh token the stand-in takes as one it issued (one stored before the test).
  void accept_refresh_token(const std::string& token) {
    refresh_tokens_.push_back(token);
    write_rules();
  }
  // What a browser that follows the sign-in page of `auth_url` opens: the callback URL with the
  // code the stand-in issued for that authorization.
  static std::string callback_for(const std::string& auth_url) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("curl -s -o /dev/null -w '%{redirect_url}' '" + auth_url + "'").c_str(), "r"),
        pclose);
    std::string out;
    char chunk[4096];
    for (std::size_t n; pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
      out.append(chunk, n);
    return out;
  }
  void answer(const std::string& path_text, int status, const std::string& body) {
    set_rules(nlohmann::json::array({{{"path", path_text}, {"status", status}, {"body", body}}}));
  }

  // Every request it received, in order.
  std::vector<nlohmann::json> requests() const { return lines(false); }
  std::size_t count(const std::string& path_text) const {
    std::size_t n = 0;
    for (const auto& r : requests()) n += r["path"] == path_text;
    return n;
  }
  // The violations logged and not taken yet; take_violations() takes them (the test expected them).
  std::vector<nlohmann::json> violations() const {
    auto all = lines(true);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(taken_, all.size())), all.end()};
  }
  std::vector<std::string> take_violations() {
    std::vector<std::string> out;
    for (const auto& v : violations()) out.push_back(v["violation"].get<std::string>());
    taken_ += out.size();
    return out;
  }
  static std::string raw(const nlohmann::json& request) {
    auto bytes = base64url_decode(request.at("raw").get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  void clear_requests() {
    for (auto& v : violations()) cleared_violations_.push_back(std::move(v));
    taken_ = 0;
    std::filesystem::remove(path("requests.jsonl"));
  }

 private:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write_rules() {
    std::ofstream(path("rules.json.tmp"))
        << nlohmann::json{{"rules", rules_}, {"refresh_tokens", refresh_tokens_}}.dump();
    std::filesystem::rename(path("rules.json.tmp"), path("rules.json"));
  }
  std::vector<nlohmann::json> lines(bool violation_lines) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(path("requests.jsonl"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_discarded()) continue;  // a line still being written
      if (entry.contains("violation") == violation_lines) out.push_back(std::move(entry));
    }
    return out;
  }

  nlohmann::json rules_ = nlohmann::json::array();
  std::vector<std::string> refresh_tokens_;
  std::size_t taken_ = 0;
  std::vector<nlohmann::json> cleared_violations_;  // not taken before clear_requests()

  std::filesystem::path dir_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillora::testing
