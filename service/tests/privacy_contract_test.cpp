// What the service leaves on disk: a data folder and database files only their owner can read, whatever
// the umask, and nothing at all of an incognito conversation.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets the umask for the services this test starts, and puts the previous one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(umask(mask)) {}
  ~Umask() { umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

void expect_private(const fs::path& data) {
  EXPECT_EQ(mode_of(data), 0700u) << data;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    ++files;
    EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path() << " is readable by others";
  }
  for (const char* name : {"tavrin.db", "tavrin.db-wal", "tavrin.db-shm"}) {
    EXPECT_TRUE(fs::exists(data / name)) << name;
    EXPECT_EQ(mode_of(data / name), 0600u) << name;
  }
  EXPECT_GE(files, 3u);
}

TEST(PrivacyContract, TheDataFolderAndEveryDatabaseFileAreTheOwnersAloneUnderUmask022) {
  const Umask open_umask(022);
  ServiceProcess service;
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "private@example.com");
  ASSERT_EQ(client
                ->Post("/model-keys/anthropic", bearer(user.access_token),
                       R"({"apiKey":"sk-ant-0123456789"})", "application/json")
                ->status,
            200);
  expect_private(service.data_dir());

  // Files an earlier version left open to others are closed again at the next start.
  service.stop();
  fs::permissions(service.data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(service.data_dir() / "tavrin.db", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::others_read);
  service.restart();
  ASSERT_EQ(service.client()->Get("/me", bearer(user.access_token))->status, 200);
  expect_private(service.data_dir());
}

// Every byte the service keeps in its data folder, to look for what must not be there.
std::string everything_stored(const fs::path& data) {
  std::string bytes;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(file), {});
  }
  return bytes;
}

std::string incognito_turn(httplib::Client& client, const SignedIn& user, const std::string& message,
                           const std::optional<std::string>& thread_id = std::nullopt) {
  json payload = {{"message", message}, {"anonymous", true}};
  if (thread_id) payload["threadId"] = *thread_id;
  const auto submission = submit_chat(client, user.access_token, payload, "");
  EXPECT_EQ(submission.status, 200) << submission.body;
  for (const auto& event : parse_sse(submission.body)) {
    if (event.value("type", "") == "session" || event.value("type", "") == "done")
      return event.value("threadId", "");
  }
  ADD_FAILURE() << "no thread in " << submission.body;
  return {};
}

TEST(PrivacyContract, AnIncognitoConversationNeverReachesTheDataFolder) {
  ServiceProcess service(ServiceOptions{.extra_args = {}});
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "ghost@example.com");
  ASSERT_EQ(client->Post("/__test__/build-pace", R"({"ms":20})", "application/json")->status, 200);
  // A follow-up in the same conversation, and one that starts a build (whose notification is stored).
  const std::string marker = "zebra-cobalt-whisper";
  const std::string thread = incognito_turn(*client, user, "first thought " + marker);
  ASSERT_FALSE(thread.empty());
  EXPECT_EQ(incognito_turn(*client, user, "please build the " + marker + " page", thread), thread);
  const auto history = client->Get("/sessions/" + thread, bearer(user.access_token));
  ASSERT_EQ(history->status, 200);
  EXPECT_EQ(json::parse(history->body)["messages"].size(), 4u);
  // The build ends and publishes its notification.
  for (int i = 0;
       i < 100 &&
       json::parse(client->Get("/notifications", bearer(user.access_token))->body)["notifications"].empty();
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto notifications = json::parse(client->Get("/notifications", bearer(user.access_token))->body);
  ASSERT_EQ(notifications["notifications"].size(), 1u);

  EXPECT_EQ(everything_stored(service.data_dir()).find(marker), std::string::npos) << "found while running";
  const auto listed = json::parse(client->Get("/sessions", bearer(user.access_token))->body);
  EXPECT_TRUE(listed["sessions"].empty());

  // The window was killed: the client never sent its delete.
  service.restart();
  client = service.client();
  EXPECT_EQ(everything_stored(service.data_dir()).find(marker), std::string::npos) << "found after a restart";
  EXPECT_EQ(client->Get("/sessions/" + thread, bearer(user.access_token))->status, 404);
}

TEST(PrivacyContract, TheClientsDeleteStillEndsAnIncognitoConversation) {
  ServiceProcess service;
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "tidy@example.com");
  const auto other = sign_in_through_form(*client, "other@example.com");
  const std::string thread = incognito_turn(*client, user, "a passing thought");
  ASSERT_EQ(client->Get("/usage/sessions/" + thread, bearer(user.access_token))->status, 200);
  // Nobody else can read or delete it.
  EXPECT_EQ(client->Get("/sessions/" + thread, bearer(other.access_token))->status, 404);
  EXPECT_EQ(client->Delete("/sessions/" + thread, bearer(other.access_token))->status, 404);
  EXPECT_EQ(client->Delete("/sessions/" + thread, bearer(user.access_token))->status, 200);
  EXPECT_EQ(client->Get("/sessions/" + thread, bearer(user.access_token))->status, 404);
  // A follow-up to the deleted conversation is refused, not quietly started anew.
  const auto late = submit_chat(*client, user.access_token,
                                {{"message", "and another"}, {"anonymous", true}, {"threadId", thread}}, "");
  EXPECT_EQ(late.status, 404) << late.body;
}

}  // namespace
}  // namespace tavrin::service::testing
