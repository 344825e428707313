#include "shell/http_cookies.h"

#include "platform/file_system.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ts::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> cookie_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && (line[0] != '#' || line.starts_with("#HttpOnly_"))) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t in_an_hour() {
  return seconds_now() + 3600;
}

TEST(HttpCookies, OnlyCookiesThatOutliveTheSessionAreKept) {
  const std::string kept = "127.0.0.1\tFALSE\t/\tFALSE\t1800000600\tsessione\tabc";
  const std::string hidden = "#HttpOnly_localhost\tFALSE\t/\tFALSE\t1900000000\tid\tx y";
  const std::vector<std::string> lines = {
      kept,
      hidden,
      "127.0.0.1\tFALSE\t/\tFALSE\t0\tsessione-breve\t1",      // ends with the run
      "127.0.0.1\tFALSE\t/\tFALSE\t1799999999\tscaduto\t1",    // expired
      "127.0.0.1\tFALSE\t/\tFALSE\t1800000000\tadesso\t1",     // expires now
      "127.0.0.1\tFALSE\t/\tFALSE\tdomani\tnon-numero\t1",     // not an expiry
      "127.0.0.1\tFALSE\t/\tFALSE\t1900000000\tmanca-valore",  // a field short
      "# un commento",
  };
  const std::string text = lasting_cookies(lines, kNow);
  EXPECT_TRUE(text.starts_with("# "));
  EXPECT_EQ(cookie_lines(text), (std::vector<std::string>{hidden, kept}));
  EXPECT_TRUE(text.ends_with(kept + "\n" + hidden + "\n"));
}

class CookieFileTest : public ::testing::Test {
 protected:
  static std::shared_ptr<platform::HttpCookieJar> jar() {
    auto made = platform::HttpCookieJar::create();
    EXPECT_TRUE(made.ok());
    return *made;
  }
  // The expiry is fixed once per test, so that a test crossing a second's boundary still expects
  // the lines it wrote.
  std::string lasting(const std::string& name) const {
    return "127.0.0.1\tFALSE\t/\tFALSE\t" + std::to_string(expiry_) + "\t" + name + "\tv-" + name;
  }

  const std::int64_t expiry_ = in_an_hour();

  testing::ScratchDir scratch_{"ts-cookies"};
  fs::path dir_ = scratch_.path();
  fs::path file_ = dir_ / "data" / ".cookies";
};

// Kept across runs: what one run's jar held comes back into the next run's jar, in a file that
// only its owner can read, whatever the umask.
TEST_F(CookieFileTest, ARunsLastingCookiesComeBackInTheNextOwnerOnly) {
  const mode_t old_umask = ::umask(0);
  auto first = jar();
  first->add_lines({lasting("a"), lasting("b"), "127.0.0.1\tFALSE\t/\tFALSE\t0\tsessione\t1"});
  CookieFile file(file_);
  file.load(*first);
  const Status saved = file.save(*first);
  ::umask(old_umask);
  ASSERT_TRUE(saved.ok()) << saved.error();
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(cookie_lines(read_file(file_)), (std::vector<std::string>{lasting("a"), lasting("b")}));

  auto second = jar();
  CookieFile again(file_);
  again.load(*second);
  EXPECT_EQ(cookie_lines(lasting_cookies(second->lines(), seconds_now())),
            (std::vector<std::string>{lasting("a"), lasting("b")}));
}

// A file system that fails the chosen step of a write, and sees how many files were created.
class Faulty : public platform::FileSystem {
 public:
  std::string failing;
  int created = 0;
  Result<platform::UniqueFd> create_new_file(const fs::path& path,
                                             platform::FileAccess access) override {
    ++created;
    if (failing == "create") return fail("No space left on device");
    return FileSystem::create_new_file(path, access);
  }
  Status write_all(int fd, std::string_view bytes) override {
    if (failing == "write") return fail("No space left on device");
    return FileSystem::write_all(fd, bytes);
  }
  Status rename(const fs::path& from, const fs::path& to) override {
    if (failing == "rename") return fail("Input/output error");
    return FileSystem::rename(from, to);
  }
};

// A failed write leaves the file as it was and no temporary behind, and the next change is written
// once the disk takes it again; an unchanged jar writes nothing.
TEST_F(CookieFileTest, AFailedWriteKeepsTheOldFileAndIsTriedAgain) {
  auto cookies = jar();
  CookieFile file(file_);
  cookies->add_lines({lasting("a")});
  ASSERT_TRUE(file.save(*cookies).ok());
  const std::string before = read_file(file_);
  Faulty faulty;
  platform::ScopedFileSystem installed(faulty);
  cookies->add_lines({lasting("b")});
  for (const char* step : {"create", "write", "rename"}) {
    SCOPED_TRACE(step);
    faulty.failing = step;
    const Status saved = file.save(*cookies);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(read_file(file_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
              1);
  }
  faulty.failing.clear();
  ASSERT_TRUE(file.save(*cookies).ok());
  EXPECT_EQ(cookie_lines(read_file(file_)), (std::vector<std::string>{lasting("a"), lasting("b")}));
  faulty.created = 0;
  ASSERT_TRUE(file.save(*cookies).ok());
  EXPECT_EQ(faulty.created, 0);
}

// A file that is not a cookie file of ours (a link, a directory) is not read, and nothing breaks.
TEST_F(CookieFileTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  fs::create_directories(file_.parent_path());
  const fs::path elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << lasting("rubato") << "\n";
  fs::create_symlink(elsewhere, file_);
  auto cookies = jar();
  CookieFile file(file_);
  file.load(*cookies);
  EXPECT_TRUE(cookies->lines().empty());
}

}  // namespace
}  // namespace ts::shell
