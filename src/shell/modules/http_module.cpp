/*
 * The page's HTTP client. Requests to allowed scheme and host pairs each run on their own thread
 * as a Transfer registered under a numeric rid. The page gets the rid at once, asks "response" for
 * the head, reads the body through a stream opened by the transfer's token, then sends "finish" or
 * "cancel". One cookie jar is shared by all transfers and saved to the cookie file after any
 * transfer that set cookies. An optional early GET starts at init, and its result is offered
 * through bridge properties until the page has loaded.
 */
#include "shell/modules/http_module.h"

#include "shell/modules/http_transfer.h"

#include "base/base64.h"
#include "base/url.h"
#include "base/uuid.h"

#include "platform/process.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace ts::shell {

using nlohmann::json;

bool http_url_allowed(std::string_view text, const std::vector<HttpOriginPattern>& allow) {
  auto url = parse_url(text);
  if (!url || !url->username.empty() || !url->password.empty() || !url->host) return false;
  for (const auto& p : allow) {
    if (url->scheme == p.scheme && *url->host == p.host) return true;
  }
  return false;
}

HttpModule::HttpModule(std::filesystem::path cookie_file, std::string early_url)
    : cookie_path_(std::move(cookie_file)), early_url_(std::move(early_url)) {}
// The early request may still be waiting on a server that accepted and never answered: it is
// cancelled and its thread joined, since that thread keeps the cookies through this module.
HttpModule::~HttpModule() {
  // Cancel first, so that the join does not wait on an unanswered server.
  if (early_) early_->cancel();
  if (early_thread_.joinable()) early_thread_.join();
}

Status HttpModule::init(App& app) {
  // The allow list is copied once; later changes to the context do not reach this module.
  allow_ = app.context().http_allow;
  auto jar = platform::HttpCookieJar::create();
  if (!jar) return jar.pass_on("HTTP cookies: ");
  cookies_ = std::move(*jar);
  if (!cookie_path_.empty()) {
    cookie_file_ = std::make_unique<CookieFile>(cookie_path_);
    cookie_file_->load(*cookies_);
  }
  // The early URL must pass the same scope as the page's own requests.
  if (!early_url_.empty() && http_url_allowed(early_url_, allow_)) start_early();
  return {};
}

void HttpModule::start_early() {
  auto t = std::make_shared<Transfer>();
  // parse_url cannot fail here, since http_url_allowed has already parsed the same text.
  t->url = parse_url(early_url_)->serialization;
  t->method = "GET";
  t->cookies = cookies_;
  t->keep_body_up_to = kEarlyBodyLimit;
  early_ = t;
  // The thread captures this; the destructor joins it before the cookie jar and file go away.
  early_thread_ = std::thread([this, t] {
    t->run();
    if (t->set_cookies()) keep_cookies();
  });
}

json HttpModule::bridge_properties() const {
  // Once withdrawn at page load, the early result is never offered again.
  if (!early_ || early_withdrawn_) return json::object();
  std::lock_guard lock(early_->mutex);
  // Not come yet, or a body too long to hand over: the page asks for itself.
  if (!early_->ended || !early_->head_known || early_->cancelled) return json::object();
  json answer = {{"url", early_url_}};
  if (!early_->head_error.empty()) {
    answer["error"] = early_->head_error;
  } else {
    const json& head = early_->head;
    answer["head"] = {{"status", head["status"]},
                      {"statusText", head["statusText"]},
                      {"headers", head["headers"]},
                      {"url", head["url"]}};
    // "whole" tells the page whether the kept body is the entire body.
    answer["body"] = base64_encode(early_->kept_body);
    answer["whole"] = early_->ended_whole;
  }
  return {{"httpEarly", std::move(answer)}};
}

void HttpModule::on_event(App&, RunEvent event) {
  if (event != RunEvent::PageLoaded || !early_) return;
  // The flag is set before cancelling, so bridge_properties stops offering a result that is about
  // to be cut short.
  early_withdrawn_ = true;
  early_->cancel();
}

void HttpModule::keep_cookies() {
  if (!cookie_file_) return;
  if (auto saved = cookie_file_->save(*cookies_); !saved) {
    std::fprintf(stderr, "cannot save the HTTP cookies in %s: %s\n", cookie_file_->path().c_str(),
                 saved.error().c_str());
  }
}

bool HttpModule::handle(std::string_view command, IpcRequest& request) {
  if (command == "request") {
    fetch(request);
    return true;
  }
  if (command == "response") {
    auto t = find(request.args);
    if (!t) {
      request.reply.reject("unknown HTTP request id");
      return true;
    }
    bool failed;
    {
      std::lock_guard lock(t->mutex);
      // The reply and the head answer are handled under the transfer's lock, the same lock under
      // which the request thread reads send_reply.
      t->send_reply = std::move(request.reply);
      t->answer_head_locked();
      failed = t->head_known && !t->head_error.empty();
    }
    // forget takes mutex_, which is held before a transfer's lock elsewhere, so it is called only
    // after the transfer's lock is released.
    if (failed) forget(t->rid);
    return true;
  }
  if (command == "finish") {
    // Asked once the page has read the body's pipe to its end: was that the body's end?
    auto t = find(request.args);
    if (!t) {
      request.reply.reject("unknown HTTP request id");
      return true;
    }
    bool whole;
    {
      std::lock_guard lock(t->mutex);
      // Asking before the transfer has ended gives false.
      whole = t->ended && t->ended_whole;
    }
    forget(t->rid);
    request.reply.resolve(whole ? "true" : "false");
    return true;
  }
  if (command == "cancel") {
    if (auto t = find(request.args)) {
      t->cancel();
      forget(t->rid);
    }
    // An unknown rid also resolves with null, so cancelling twice is not an error.
    request.reply.resolve("null");
    return true;
  }
  return false;
}

std::shared_ptr<HttpModule::Transfer> HttpModule::find(const json& args) {
  auto it = args.find("rid");
  // Only an unsigned JSON number is accepted; a negative number or a string finds nothing.
  if (it == args.end() || !it->is_number_unsigned()) return nullptr;
  std::lock_guard lock(mutex_);
  auto t = transfers_.find(it->get<uint64_t>());
  return t == transfers_.end() ? nullptr : t->second;
}

void HttpModule::forget(uint64_t rid) {
  std::lock_guard lock(mutex_);
  transfers_.erase(rid);
}

void HttpModule::fetch(IpcRequest& request) {
  const json& args = request.args;
  auto url_it = args.find("url");
  if (url_it == args.end() || !url_it->is_string()) {
    request.reply.reject("invalid args `url` for command `request`: expected a string");
    return;
  }
  const std::string text = url_it->get<std::string>();
  if (!http_url_allowed(text, allow_)) {
    request.reply.reject("url not allowed on the configured scope: " + text);
    return;
  }
  auto t = std::make_shared<Transfer>();
  t->url = parse_url(text)->serialization;
  t->method = args.value("method", std::string("GET"));
  for (char& c : t->method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // After upper-casing, an empty method or one with whitespace, CR or LF is refused.
  if (t->method.empty() || t->method.find_first_of(" \r\n\t") != std::string::npos) {
    request.reply.reject("invalid HTTP method " + t->method);
    return;
  }
  if (auto h = args.find("headers"); h != args.end() && h->is_array()) {
    for (const auto& pair : *h) {
      // A malformed pair is skipped, but a header name with ':' or a line break, or a value with a
      // line break, rejects the whole request.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        continue;
      std::string name = pair[0], value = pair[1];
      if (name.find_first_of(":\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        request.reply.reject("invalid HTTP header " + name);
        return;
      }
      t->headers.push_back(name + ": " + value);
    }
  }
  if (auto b = args.find("body"); b != args.end() && b->is_object()) {
    // Text wins over base64; a body object with neither sends no body.
    if (auto s = b->find("text"); s != b->end() && s->is_string()) {
      t->body = s->get<std::string>();
    } else if (auto s64 = b->find("base64"); s64 != b->end() && s64->is_string()) {
      auto bytes = base64_decode(s64->get<std::string>());
      if (!bytes) {
        request.reply.reject("invalid request body");
        return;
      }
      t->body = std::move(*bytes);
    }
  }
  // The read end goes to the page through open_stream, while the transfer writes to the
  // non-blocking write end.
  auto pipe = make_pipe(/*nonblocking_write=*/true);
  if (!pipe) {
    request.reply.reject("cannot create the body pipe: " + pipe.error());
    return;
  }
  // A larger pipe lets the page take bigger pieces per wake-up (best effort: the limit may refuse).
  enlarge_pipe(pipe->second, 1 << 20);
  t->read_fd = std::move(pipe->first);
  t->write_fd = std::move(pipe->second);
  // A random token, which the page must present to open the body stream.
  t->token = uuid_v4();
  t->cookies = cookies_;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Each fetch sweeps out finished transfers: those whose body was never opened after
    // kBodyOpenTimeout, and those whose body was opened but never finished after kBodyEndTimeout.
    // mutex_ is taken before each transfer's lock.
    std::erase_if(transfers_, [&](const auto& entry) {
      const Transfer& old = *entry.second;
      std::lock_guard tlock(entry.second->mutex);
      return old.finished &&
             now - old.finished_at > (old.body_opened ? kBodyEndTimeout : kBodyOpenTimeout);
    });
    // The rid comes from a counter and is registered before the thread starts, so "response" can
    // find it as soon as the page has the rid.
    t->rid = next_rid_++;
    transfers_[t->rid] = t;
  }
  request.reply.resolve(std::to_string(t->rid));
  std::thread([this, t] {
    t->run();
    if (t->set_cookies()) keep_cookies();
    // A body stays until the page has asked how it ended or cancelled it (or a later fetch finds
    // it stale); a failure until "http.response" has delivered it.
    bool done_with;
    {
      std::lock_guard lock(t->mutex);
      t->finished = true;
      t->finished_at = std::chrono::steady_clock::now();
      // Only a failure whose reply has already been sent is dropped here; anything else waits for
      // the page.
      done_with = !t->head_error.empty() && !t->send_reply && t->head_known && t->delivered;
    }
    if (done_with) forget(t->rid);
  }).detach();
}

std::optional<Module::Stream> HttpModule::open_stream(std::string_view token) {
  std::lock_guard lock(mutex_);
  for (auto& [rid, t] : transfers_) {
    if (t->token != token) continue;
    std::lock_guard tlock(t->mutex);
    // The body can be opened once; release hands the descriptor's ownership to the Stream.
    if (t->body_opened || !t->read_fd) return std::nullopt;
    t->body_opened = true;
    return Stream{t->read_fd.release(), "application/octet-stream"};
  }
  return std::nullopt;
}

}  // namespace ts::shell
