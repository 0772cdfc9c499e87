// tavrin-watch: the local watch agent the desktop host installs, queries and removes.
//
//   tavrin-watch watch --status      prints "watch agent: {running|installed|not-installed}"
//   tavrin-watch watch --install     registers the agent for the service at $TAVRIN_MEMORY_URL
//   tavrin-watch watch --uninstall   removes the registration
//
// The agent's credential is the TAVRIN_TOKEN= line of ~/.tavrin/.env, written by the host. Its own
// registration lives in ~/.tavrin/watch-agent.state. An installed agent counts as running while it
// has a credential to send with; without one it waits, installed, for the next sign-in.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

constexpr int kUsageExit = 2;

std::optional<fs::path> profileFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of the last TAVRIN_TOKEN= line, leading blanks and a CR line end ignored.
std::optional<std::string> storedToken(const fs::path& envFile) {
  auto text = readText(envFile);
  if (!text) return std::nullopt;
  std::optional<std::string> token;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view rest(line);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    constexpr std::string_view kPrefix = "TAVRIN_TOKEN=";
    if (rest.starts_with(kPrefix)) token = std::string(rest.substr(kPrefix.size()));
  }
  if (token && token->empty()) return std::nullopt;
  return token;
}

bool isServiceAddress(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

int fail(const std::string& message) {
  std::cerr << message << '\n';
  return 1;
}

struct Files {
  fs::path folder;
  fs::path state() const { return folder / "watch-agent.state"; }
  fs::path credential() const { return folder / ".env"; }
};

const char* currentState(const Files& files) {
  if (!fs::exists(files.state())) return "not-installed";
  return storedToken(files.credential()) ? "running" : "installed";
}

int install(const Files& files) {
  const char* address = std::getenv("TAVRIN_MEMORY_URL");
  if (address == nullptr || !isServiceAddress(address)) {
    return fail("TAVRIN_MEMORY_URL must be set to the service's http or https address");
  }
  if (!storedToken(files.credential())) {
    return fail("No TAVRIN_TOKEN= line in " + files.credential().string() + "; sign in to Tavrin first");
  }
  std::error_code error;
  fs::create_directories(files.folder, error);
  nlohmann::json state{{"memoryUrl", address}};
  std::ofstream out(files.state(), std::ios::binary | std::ios::trunc);
  if (!(out << state.dump() << '\n') || !out.flush())
    return fail("Could not write " + files.state().string());
  std::cout << "Installed the watch agent for " << address << ".\nwatch agent: " << currentState(files)
            << '\n';
  return 0;
}

int uninstall(const Files& files) {
  std::error_code error;
  fs::remove(files.state(), error);
  if (error) return fail("Could not remove " + files.state().string() + ": " + error.message());
  std::cout << "Uninstalled the watch agent.\nwatch agent: not-installed\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc == 3 ? argv[1] : "";
  std::string_view option = argc == 3 ? argv[2] : "";
  if (command != "watch" || (option != "--status" && option != "--install" && option != "--uninstall")) {
    std::cerr << "usage: tavrin-watch watch --status|--install|--uninstall\n";
    return kUsageExit;
  }
  auto profile = profileFolder();
  if (!profile) return fail("Could not find home directory");
  Files files{*profile / ".tavrin"};

  if (option == "--status") {
    std::cout << "watch agent: " << currentState(files) << '\n';
    return 0;
  }
  return option == "--install" ? install(files) : uninstall(files);
}
