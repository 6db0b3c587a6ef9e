// A replace by a new file keeps every promise of a write into the old one, checked on the agent
// running as an ordinary account: what the account may not write is refused untouched, the new
// content gets the bits a write leaves, the old file's access list and no other, and a name that
// changes at the switch is written where it leads then. The last two use a preloaded library that
// makes the failure or the change happen at the worst moment.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

#include "agent_process.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

// The account the agent runs as when the tests run as root: an ordinary one, which the system's
// permission checks apply to. Otherwise the agent is the test's own account.
constexpr uid_t agentAccount = 1000;

class ReplaceTest : public ::testing::Test {
 protected:
  std::unique_ptr<AgentProcess> start(std::map<std::string, std::string> env = {}) {
    AgentStart how;
    if (::geteuid() == 0) how.account = agentAccount;
    // The preloaded library comes before the C library; a sanitizer's runtime need not be first.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return std::make_unique<AgentProcess>(std::nullopt, env, std::map<std::string, std::string>{}, how);
  }

  // A file of the agent's account with `content` and exactly `mode`.
  static void makeOwnFile(const std::string& path, const std::string& content, mode_t mode) {
    writeFile(path, content, 0600);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), agentAccount, agentAccount), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  static RawReply write(const AgentProcess& agent, const std::string& path, const std::string& body) {
    return roundTrip(request("POST", "/write?path=" + encode(path), agent.token(), body));
  }

  static ino_t fileNumber(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// What a command prints on standard output, or empty when it failed.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) return "";
  }
  return out;
}

bool haveAclTools() { return !commandOutput("command -v setfacl getfacl").empty(); }

// The file's access list as getfacl writes it, without its header.
std::string accessList(const std::string& path) { return commandOutput("getfacl --omit-header --absolute-names '" + path + "' 2>/dev/null"); }

TEST_F(ReplaceTest, WhatTheAccountMayNotWriteIsRefusedUntouched) {
  auto agent = start();
  for (mode_t mode : {0444, 0400, 0555}) {
    const std::string path = agent->scratch() + "/read-only-" + std::to_string(mode);
    makeOwnFile(path, "old", mode);
    const ino_t before = fileNumber(path);
    auto reply = write(*agent, path, "new");
    EXPECT_EQ(reply.status, 500) << std::oct << mode;
    EXPECT_EQ(reply.body, "{\"error\":\"write failed: open " + path + ": permission denied\"}\n") << std::oct << mode;
    EXPECT_EQ(readFile(path), "old") << std::oct << mode;
    EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
    EXPECT_EQ(fileNumber(path), before) << std::oct << mode;
  }
}

TEST_F(ReplaceTest, TheNewContentKeepsTheBitsAWriteLeaves) {
  auto agent = start();
  struct Case {
    mode_t before, after;
  };
  for (const Case& c : {Case{04755, 0755}, Case{02775, 0775}, Case{06755, 0755}, Case{0640, 0640}}) {
    const std::string path = agent->scratch() + "/program-" + std::to_string(c.before);
    makeOwnFile(path, "old", c.before);
    auto reply = write(*agent, path, "new");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(readFile(path), "new") << std::oct << c.before;
    EXPECT_EQ(modeOf(path), c.after) << std::oct << c.before;
  }
}

TEST_F(ReplaceTest, TheNewContentHasTheOldFilesAccessListAndNoOther) {
  if (!haveAclTools()) GTEST_SKIP() << "no setfacl and getfacl here (Debian's acl package)";
  struct Case {
    const char* what;
    std::string folderDefault;  // a default list for the folder, given before the file is made
    std::string fileList;       // a list for the file itself
    bool listCannotBeSet;       // setting an access list fails as on a full attribute space
    bool replaced;              // the file is replaced rather than written in place
  };
  const Case cases[] = {
      // Another account may use what is made in the folder; the file itself is closed to it.
      {"a folder's default list", "u:2000:rw-", "", false, true},
      // The group may read nothing, one other account may.
      {"the file's own list", "", "g::---,u:3000:rw-,m::rw-", false, true},
      // Without the list the old mask would become the group's bits: the file is written in place.
      {"a list the new file cannot take", "", "g::---,u:3000:rw-,m::rw-", true, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (c.listCannotBeSet) {
#ifndef KESTROW_SWITCH_SHIM
      continue;
#else
      env = {{"LD_PRELOAD", KESTROW_SWITCH_SHIM}, {"KESTROW_SHIM_FAIL_SET", "system.posix_acl_access"}};
#endif
    }
    auto agent = start(env);
    const std::string folder = agent->scratch() + "/shared";
    fs::create_directory(folder);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.c_str(), agentAccount, agentAccount), 0);
    }
    if (!c.folderDefault.empty()) {
      ASSERT_EQ(std::system(("setfacl -d -m '" + c.folderDefault + "' '" + folder + "'").c_str()), 0) << c.what;
    }
    const std::string path = folder + "/report.txt";
    makeOwnFile(path, "old", c.fileList.empty() ? 0640 : 0660);
    if (!c.fileList.empty()) {
      ASSERT_EQ(std::system(("setfacl -m '" + c.fileList + "' '" + path + "'").c_str()), 0) << c.what;
    }
    const std::string before = accessList(path);
    ASSERT_FALSE(before.empty()) << c.what;
    const ino_t number = fileNumber(path);

    auto reply = write(*agent, path, "new");
    EXPECT_EQ(reply.status, 200) << c.what << ": " << reply.body;
    EXPECT_EQ(readFile(path), "new") << c.what;
    EXPECT_EQ(accessList(path), before) << c.what;
    EXPECT_EQ(fileNumber(path) != number, c.replaced) << c.what;
  }
}

// The new content of a private file is never under a name that others may open: an anonymous
// file takes the old file's bits before it is linked into the folder.
TEST_F(ReplaceTest, TheNewContentOfAPrivateFileIsNeverOpenToOthers) {
#ifndef KESTROW_SWITCH_SHIM
  GTEST_SKIP() << "no preloaded library on this system";
#else
  ScratchFolder place("replace-private");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(place.path().c_str(), agentAccount, agentAccount), 0);
  }
  const std::string modes = place.at("modes");
  auto agent = start({{"LD_PRELOAD", KESTROW_SWITCH_SHIM}, {"KESTROW_SHIM_MODES", modes}});
  const std::string path = agent->scratch() + "/secret.txt";
  makeOwnFile(path, "old", 0600);
  // Long enough to be spooled into the folder rather than held in memory.
  auto reply = write(*agent, path, std::string(8 << 20, 's'));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(modeOf(path), 0600u);
  if (!fs::exists(modes)) GTEST_SKIP() << "this folder's file system has no anonymous files";
  EXPECT_EQ(readFile(modes), "600\n");
#endif
}

TEST_F(ReplaceTest, ANameThatChangesAtTheSwitchIsWrittenWhereItLeads) {
#ifndef KESTROW_SWITCH_SHIM
  GTEST_SKIP() << "no preloaded library on this system";
#elif defined(KESTROW_SWITCH_WITHOUT_EXCHANGE)
  GTEST_SKIP() << "without an exchange of two names the check before the rename leaves this open";
#else
  for (const std::string how : {"second-name", "link-swap"}) {
    ScratchFolder place("replace-switch");
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(place.path().c_str(), agentAccount, agentAccount), 0);
    }
    const std::string path = place.at("notes.txt"), other = place.at("other.txt");
    auto agent = start({{"LD_PRELOAD", KESTROW_SWITCH_SHIM},
                        {"KESTROW_SHIM_TARGET", path},
                        {"KESTROW_SHIM_MEANWHILE", how + ":" + other}});
    makeOwnFile(path, "old", 0644);
    auto reply = write(*agent, path, "new");
    EXPECT_EQ(reply.status, 200) << how << ": " << reply.body;
    EXPECT_EQ(readFile(path), "new") << how;
    EXPECT_EQ(readFile(other), "new") << how;
    if (how == "second-name") {
      EXPECT_EQ(fileNumber(path), fileNumber(other)) << how;
    } else {
      EXPECT_TRUE(fs::is_symlink(path)) << how;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(place.path()), fs::directory_iterator()), 2) << how;
  }
#endif
}

}  // namespace
}  // namespace kestrow::testing
