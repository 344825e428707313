#include "base/url.h"
#include "command_fixture.h"
#include "commands/dispatch.h"
#include "reply_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

namespace ts::commands {
namespace {

using nlohmann::json;
using test::ReplyCapture;

constexpr const char* kOnlyWebLinks = "Sono consentiti solo link web HTTP/HTTPS senza credenziali";

class HostCommandsTest : public test::CommandFixture {
 protected:
  test::Answer call(const std::string& command, json args = json::object()) {
    ReplyCapture capture;
    auto request = capture.request(command, std::move(args));
    EXPECT_TRUE(dispatch_command(request, ctx));
    auto answers = capture.answers();  // synchronous: already answered
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? test::Answer{} : answers[0];
  }
};

TEST_F(HostCommandsTest, ExternalLinksOpenTheNormalisedWebAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com", "https://example.com/"},
      {"  HTTPS://WWW.Example.COM:443/guida utente/a b.html  ",
       "https://www.example.com/guida%20utente/a%20b.html"},
      {"http://Example.com:80", "http://example.com/"},
      {"http://example.com:8080/x/../y?q=a b#sezione 2",
       "http://example.com:8080/y?q=a%20b#sezione%202"},
      {"HtTp://192.168.1.10/", "http://192.168.1.10/"},
      {"https://[2001:DB8::1]/", "https://[2001:db8::1]/"},
      {"https:\\\\example.com\\docs", "https://example.com/docs"},
      {"https://example.com/\xc3\xa8", "https://example.com/%C3%A8"},
      {"https://\xf0\x9f\x98\x80.example/", "https://xn--e28h.example/"},
  };
  for (const auto& [input, expected] : cases) {
    opened.clear();
    auto answer = call("open_external_link", {{"url", input}});
    EXPECT_TRUE(answer.ok) << input << ": " << answer.payload;
    EXPECT_EQ(answer.payload, "null");
    EXPECT_EQ(opened, std::vector<std::string>{expected}) << input;
  }
}

TEST_F(HostCommandsTest, ExternalLinksRefuseWhatIsNotAPlainWebAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user@example.com/", kOnlyWebLinks},
      {"https://user:secret@example.com/", kOnlyWebLinks},
      {"https://:secret@example.com/", kOnlyWebLinks},
      {"http://a%40b@example.com/", kOnlyWebLinks},
      {"ftp://example.com/file", kOnlyWebLinks},
      {"mailto:info@example.com", kOnlyWebLinks},
      {"tel:+390612345678", kOnlyWebLinks},
      {"file:///etc/passwd", kOnlyWebLinks},
      {"javascript:alert(1)", kOnlyWebLinks},
      {"ws://example.com/", kOnlyWebLinks},
      {"httpx://example.com/", kOnlyWebLinks},
      {"", "URL non valido"},
      {"   ", "URL non valido"},
      {"example.com", "URL non valido"},
      {"//example.com/", "URL non valido"},
      {"https://", "URL non valido"},
      {"https://exa mple.com/", "URL non valido"},
      {"http://[::1/", "URL non valido"},
      {"http://example.com:99999/", "URL non valido"},
  };
  for (const auto& [input, message] : cases) {
    opened.clear();
    auto answer = call("open_external_link", {{"url", input}});
    EXPECT_FALSE(answer.ok) << input;
    EXPECT_EQ(answer.payload, message) << input;
    EXPECT_TRUE(opened.empty()) << input;
  }
}

TEST_F(HostCommandsTest, OpeningFailuresPassTheSystemsTextOn) {
  open_result = fail("No application is registered as handling this file");
  auto link = call("open_external_link", {{"url", "https://example.com"}});
  EXPECT_FALSE(link.ok);
  EXPECT_EQ(link.payload, "No application is registered as handling this file");
  auto feedback = call("open_feedback_page");
  EXPECT_FALSE(feedback.ok);
  EXPECT_EQ(feedback.payload, "No application is registered as handling this file");
}

TEST_F(HostCommandsTest, AThrowingOpenerStillAnswers) {
  platform::replace_url_opener([](const std::string&) -> Status { throw std::bad_alloc(); });
  auto answer = call("open_external_link", {{"url", "https://example.com"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Errore interno: std::bad_alloc");
}

TEST_F(HostCommandsTest, FeedbackPageOpensTheSitesFeedbackAddress) {
  auto answer = call("open_feedback_page", {{"url", "https://elsewhere.example/"}});
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::string("https://") + TESSARY_FEEDBACK_HOST + "/feedback");
  auto parsed = parse_url(opened[0]);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->serialization, opened[0]) << "the address is already in normal form";
}

TEST_F(HostCommandsTest, DiagnosticsDescribeThisMachine) {
  auto answer = call("get_system_diagnostics", {{"ignored", 1}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  auto value = nlohmann::ordered_json::parse(answer.payload);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"totalMemory", "availableMemory", "cpuModel", "cpuCount"}));
  EXPECT_EQ(answer.payload, value.dump()) << "compact JSON";
  ASSERT_TRUE(value["totalMemory"].is_number_unsigned());
  EXPECT_GT(value["totalMemory"].get<std::uint64_t>(), 0u);
  EXPECT_LE(value["availableMemory"].get<std::uint64_t>(),
            value["totalMemory"].get<std::uint64_t>());
  EXPECT_EQ(value["cpuCount"].get<std::uint64_t>(),
            static_cast<std::uint64_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  const auto& model = value["cpuModel"];
  ASSERT_TRUE(model.is_null() || model.is_string());
  if (model.is_string()) {
    auto text = model.get<std::string>();
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.front(), ' ');
    EXPECT_NE(text.back(), ' ');
  }
}

}  // namespace
}  // namespace ts::commands
