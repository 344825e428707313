#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace ts::platform {
namespace {

using namespace std::chrono_literals;

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      // Answers with a redirect to /hello, which a request follows only when its options allow.
      res.set_redirect("/hello");
    });
    server_.Get("/missing",
                [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // The answer lists the method, the X-Test and Expect headers and the body's size; empty
      // brackets mean the header was not sent.
      res.set_content(req.method + " [" + req.get_header_value("X-Test") + "] [" +
                          req.get_header_value("Expect") + "] " + std::to_string(req.body.size()),
                      "text/plain");
    });
    server_.Get("/cookies/set", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "lasting=1; Max-Age=3600; Path=/");
      // One cookie with a Max-Age that outlives the session, and one session cookie with no
      // expiry.
      res.set_header("Set-Cookie", "session=2; Path=/; HttpOnly");
      res.set_content("set", "text/plain");
    });
    server_.Get("/cookies/drop", [](const httplib::Request&, httplib::Response& res) {
      // Max-Age=0 tells the client to delete "lasting".
      res.set_header("Set-Cookie", "lasting=; Max-Age=0; Path=/");
      res.set_content("dropped", "text/plain");
    });
    server_.Get("/cookies/show", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // Runs only for a request that carried "Expect: 100-continue"; the flag is atomic because it
    // is set on the server's thread and read on the test's.
    server_.set_expect_100_continue_handler([this](const httplib::Request&, httplib::Response&) {
      expect_seen_ = true;
      return 100;
    });
    // The port is known before the thread starts, so url() can be built at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    // stop() ends listen_after_bind, which lets the join return.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  struct Answer {
    Status status;
    long code = 0;
    std::string body;
  };
  // The first callback, left empty here, takes header lines, as the step-by-step test shows.
  // Returning chunk.size() accepts every byte; when open fails, only the status is filled and code
  // stays 0.
  static Answer get(const HttpRequest& request) {
    Answer a;
    auto t = HttpTransfer::open(request, {{}, [&a](std::string_view chunk) {
                                            a.body.append(chunk);
                                            return chunk.size();
                                          }});
    if (!t) return {std::move(t).take_error()};
    a.status = (*t)->perform();
    a.code = (*t)->response_code();
    return a;
  }

  httplib::Server server_;
  std::atomic<bool> expect_seen_{false};
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClient, RequestOptionsDecideRedirectsAndFailures) {
  struct Case {
    const char* name;
    std::string path;
    bool loopback;
    long max_redirects;
    bool fail_on_http_error;
    bool ok;
    long code;
    std::string body_or_error;
  };
  // A loopback request follows no redirect even with max_redirects 10, so the 302 itself comes
  // back. fail_on_http_error turns a 404 into a failed status whose text holds "404". An empty
  // body_or_error skips the body check.
  const Case cases[] = {
      {"plain answer", "/hello", true, 0, false, true, 200, "hello"},
      {"loopback follows no redirect", "/moved", true, 10, false, true, 302, ""},
      {"redirects followed when asked", "/moved", false, 10, false, true, 200, "hello"},
      {"error status passed on", "/missing", true, 0, false, true, 404, ""},
      {"error status fails when asked", "/missing", false, 0, true, false, 0, "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    r.url = url(c.path);
    r.loopback = c.loopback;
    r.max_redirects = c.max_redirects;
    r.fail_on_http_error = c.fail_on_http_error;
    Answer a = get(r);
    ASSERT_EQ(a.status.ok(), c.ok) << a.status.error();
    if (c.ok) {
      EXPECT_EQ(a.code, c.code);
      if (!c.body_or_error.empty()) {
        EXPECT_EQ(a.body, c.body_or_error);
      }
    } else {
      EXPECT_NE(a.status.error().find(c.body_or_error), std::string::npos) << a.status.error();
    }
  }
}

TEST_F(HttpClient, LoopbackRequestsIgnoreTheEnvironmentsProxy) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  HttpRequest r;
  r.url = url("/hello");
  r.loopback = true;
  Answer through_nothing = get(r);
  r.loopback = false;
  Answer through_proxy = get(r);
  ::unsetenv("http_proxy");
  ASSERT_TRUE(through_nothing.status.ok()) << through_nothing.status.error();
  EXPECT_EQ(through_nothing.body, "hello");
  EXPECT_FALSE(through_proxy.status.ok());
}

// A body goes at once, with or without headers of the caller: no "Expect: 100-continue" round trip.
TEST_F(HttpClient, SendsMethodHeadersAndBody) {
  HttpRequest r;
  r.url = url("/echo");
  r.loopback = true;
  r.method = "POST";
  r.headers = {"X-Test: yes"};
  r.body = std::string(3000, 'b');
  Answer a = get(r);
  ASSERT_TRUE(a.status.ok()) << a.status.error();
  EXPECT_EQ(a.body, "POST [yes] [] 3000");
  r.headers.clear();
  // The second body, 2 MiB and sent without headers of the caller, is the other half of the check:
  // after both requests the Expect handler has still not run.
  r.body = std::string(2 << 20, 'b');
  a = get(r);
  ASSERT_TRUE(a.status.ok()) << a.status.error();
  EXPECT_FALSE(expect_seen_);
}

TEST_F(HttpClient, ABodyRefusedByItsReaderFailsTheTransfer) {
  HttpRequest r;
  r.url = url("/big");
  r.loopback = true;
  // The reader refuses the first chunk, which must turn into a failed perform and not a truncated
  // success.
  auto t = HttpTransfer::open(r, {{}, [](std::string_view) { return HttpTransfer::kAbort; }});
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE((*t)->perform().ok());
}

// Requests that share a jar share their cookies, also through the jar's lines into a new jar (the
// road of a restart); a request without a jar sends and keeps none; the jar's own commands cannot
// be slipped in as a line.
TEST_F(HttpClient, ACookieJarKeepsWhatResponsesSetForTheRequestsThatShareIt) {
  auto made = HttpCookieJar::create();
  ASSERT_TRUE(made.ok());
  std::shared_ptr<HttpCookieJar> jar = *made;
  auto visit = [this](const std::string& path, std::shared_ptr<HttpCookieJar> cookies) {
    HttpRequest r;
    r.url = url(path);
    r.loopback = true;
    r.cookies = std::move(cookies);
    return get(r).body;
  };
  EXPECT_EQ(visit("/cookies/set", jar), "set");
  const std::string both = visit("/cookies/show", jar);
  EXPECT_NE(both.find("lasting=1"), std::string::npos) << both;
  EXPECT_NE(both.find("session=2"), std::string::npos) << both;
  EXPECT_EQ(visit("/cookies/show", nullptr), "");
  // One line for each cookie set: the lasting one and the session one.
  EXPECT_EQ(jar->lines().size(), 2u);

  auto again = HttpCookieJar::create();
  ASSERT_TRUE(again.ok());
  (*again)->add_lines(jar->lines());
  (*again)->add_lines({"ALL", "SESS", "FLUSH"});
  // The three words given as lines add no cookie, and the new jar sends a Cookie header as long as
  // the first jar's.
  EXPECT_EQ((*again)->lines().size(), 2u);
  EXPECT_EQ(visit("/cookies/show", *again).size(), both.size());

  EXPECT_EQ(visit("/cookies/drop", jar), "dropped");
  // After the Max-Age=0 answer, only the session cookie is sent.
  EXPECT_EQ(visit("/cookies/show", jar), "session=2");
}

// Turn by turn, as the streaming callers run it: a paused body comes back whole once resumed, the
// head's figures are there, and wake() ends a wait from another thread.
TEST_F(HttpClient, TurnByTurnWithPauseAndWake) {
  HttpRequest r;
  r.url = url("/big");
  r.loopback = true;
  std::string body;
  bool paused_once = false;
  std::vector<std::string> header_lines;
  auto opened =
      HttpTransfer::open(r, {[&](std::string_view line) { header_lines.emplace_back(line); },
                             [&](std::string_view chunk) -> std::size_t {
                               // The first chunk is refused with kPause and not kept; the total of
                               // exactly 1 MiB below shows it is delivered again after resume.
                               if (!paused_once) {
                                 paused_once = true;
                                 return HttpTransfer::kPause;
                               }
                               body.append(chunk);
                               return chunk.size();
                             }});
  ASSERT_TRUE(opened.ok());
  HttpTransfer& t = **opened;
  ASSERT_TRUE(t.start().ok());
  HttpTransfer::Step step;
  // Each turn advances the transfer, resumes it once a pause has happened, and waits up to 100 ms
  // for more; the turn bound keeps a stalled transfer from looping forever.
  for (int turns = 0; !step.done && turns < 10000; ++turns) {
    step = t.step();
    ASSERT_TRUE(step.ok);
    if (paused_once) t.resume();
    if (!step.done) t.wait(100ms);
  }
  ASSERT_TRUE(step.done);
  EXPECT_TRUE(step.code.ok()) << t.failure_text(step.code);
  EXPECT_EQ(body.size(), 1u << 20);
  EXPECT_EQ(t.response_code(), 200);
  EXPECT_EQ(t.content_length(), std::optional<std::uint64_t>(1u << 20));
  ASSERT_FALSE(header_lines.empty());
  EXPECT_TRUE(header_lines.front().starts_with("HTTP/1.1 200"));

  // wake() from another thread after 50 ms must end the 30 s wait; the 20 s bound leaves room for
  // a slow machine.
  std::thread waker([&t] {
    std::this_thread::sleep_for(50ms);
    t.wake();
  });
  const auto before = std::chrono::steady_clock::now();
  t.wait(30s);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
}

}  // namespace
}  // namespace ts::platform
