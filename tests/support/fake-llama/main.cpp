// Test stand-in for the companion model server. It takes the same command line the program passes,
// refuses anything else, and speaks the few HTTP endpoints the program and the page rely on. Faults
// are chosen through FAKE_LLAMA_* environment variables; see README.md beside this file.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

std::string env(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtol(v, nullptr, 10);
}

// "\n" written as two characters in the variable stands for a line break.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'r') {
      out += '\r';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Args {
  std::string model, ctx, host, alias;
  int port = 0;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "error: %s\n", what.c_str());
  std::exit(1);
}

Args parse_args(int argc, char** argv) {
  Args a;
  bool seen_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error("expected value for argument: " + arg);
      return argv[++i];
    };
    if (arg == "-m" || arg == "--model") {
      a.model = value();
    } else if (arg == "-c" || arg == "--ctx-size") {
      a.ctx = value();
    } else if (arg == "--host") {
      a.host = value();
    } else if (arg == "--port") {
      std::string p = value();
      char* end = nullptr;
      long port = std::strtol(p.c_str(), &end, 10);
      if (p.empty() || *end || port < 0 || port > 65535) usage_error("invalid port: " + p);
      a.port = static_cast<int>(port);
      seen_port = true;
    } else if (arg == "--alias" || arg == "-a") {
      a.alias = value();
    } else {
      usage_error("invalid argument: " + arg);
    }
  }
  if (a.model.empty()) usage_error("no model given (-m)");
  if (a.host.empty()) a.host = "127.0.0.1";
  if (!seen_port) a.port = 8080;
  if (a.ctx.empty()) a.ctx = "4096";
  for (char c : a.ctx) {
    if (c < '0' || c > '9') usage_error("invalid context size: " + a.ctx);
  }
  return a;
}

// One answer to one chat request, from FAKE_LLAMA_SCRIPT (a JSON array, one object per request,
// the last one repeating) or from the single-answer variables.
struct Segment {
  std::string content = "Risposta di prova dal server locale.";
  json finish_reason = "stop";
  int status = 200;
  json error_body;            // body of a failing status, or the error object put in the stream
  bool stream_error = false;  // send `error_body` as an event instead of text
  long cut_after = -1;        // close the stream after this many text chunks, no [DONE]
  long stall_ms = 0;          // wait before the first chunk
  long chunk_delay_ms = 0;    // wait between chunks
  bool usage = true;
  bool done = true;
  bool trailing_blank = true;  // the [DONE] event ends with a blank line
};

Segment segment_from_json(const json& j) {
  Segment s;
  if (j.contains("content")) s.content = j["content"].get<std::string>();
  if (j.contains("finish_reason")) s.finish_reason = j["finish_reason"];
  if (j.contains("status")) s.status = j["status"].get<int>();
  if (j.contains("error")) s.error_body = j["error"];
  if (j.contains("stream_error")) s.stream_error = j["stream_error"].get<bool>();
  if (j.contains("cut_after")) s.cut_after = j["cut_after"].get<long>();
  if (j.contains("stall_ms")) s.stall_ms = j["stall_ms"].get<long>();
  if (j.contains("chunk_delay_ms")) s.chunk_delay_ms = j["chunk_delay_ms"].get<long>();
  if (j.contains("usage")) s.usage = j["usage"].get<bool>();
  if (j.contains("done")) s.done = j["done"].get<bool>();
  if (j.contains("trailing_blank")) s.trailing_blank = j["trailing_blank"].get<bool>();
  return s;
}

std::vector<Segment> load_script() {
  std::vector<Segment> script;
  std::string path = env("FAKE_LLAMA_SCRIPT");
  if (!path.empty()) {
    std::ifstream in(path);
    json j = json::parse(in, nullptr, false);
    if (!j.is_array() || j.empty())
      usage_error("FAKE_LLAMA_SCRIPT must hold a non-empty JSON array");
    for (const auto& item : j) script.push_back(segment_from_json(item));
    return script;
  }
  Segment s;
  if (std::getenv("FAKE_LLAMA_REPLY")) s.content = env("FAKE_LLAMA_REPLY");
  if (std::getenv("FAKE_LLAMA_FINISH")) {
    std::string f = env("FAKE_LLAMA_FINISH");
    s.finish_reason = f == "null" ? json(nullptr) : json(f);
  }
  s.status = static_cast<int>(env_long("FAKE_LLAMA_CHAT_STATUS", 200));
  if (s.status != 200) {
    s.error_body = {{"error",
                     {{"code", s.status},
                      {"message", env("FAKE_LLAMA_CHAT_ERROR", "errore di prova")},
                      {"type", "server_error"}}}};
  }
  s.cut_after = env_long("FAKE_LLAMA_CUT_AFTER", -1);
  s.stall_ms = env_long("FAKE_LLAMA_STALL_MS", 0);
  s.chunk_delay_ms = env_long("FAKE_LLAMA_CHUNK_DELAY_MS", 0);
  script.push_back(s);
  return script;
}

// Text pieces as a tokenizer would hand them out: words with their leading blank.
std::vector<std::string> pieces_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' && !cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string sse(const json& j) {
  return "data: " + j.dump() + "\n\n";
}

// The prompt's tokens as a typical tokenizer would count them: a token per `bytes_per_token`
// bytes of every message's text (with `digit_tokens`, each ASCII digit is a token of its own, as in
// the vocabularies that split figures digit by digit), plus the chat template's markers around each
// message and before the answer. A message whose content is not a text counts by its JSON form.
long estimate_prompt_tokens(const json& messages, long bytes_per_token, bool digit_tokens) {
  long tokens = 3;
  if (!messages.is_array()) return tokens;
  for (const auto& m : messages) {
    std::string text;
    if (m.is_object() && m.contains("content")) {
      const json& c = m["content"];
      text = c.is_string() ? c.get<std::string>() : c.dump();
    }
    const long digits =
        digit_tokens
            ? static_cast<long>(std::count_if(text.begin(), text.end(),
                                              [](char ch) { return ch >= '0' && ch <= '9'; }))
            : 0;
    const long bytes = static_cast<long>(text.size()) - digits;
    tokens += 5 + digits + (bytes + bytes_per_token - 1) / bytes_per_token;
  }
  return tokens;
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parse_args(argc, argv);

  std::fprintf(stderr, "main: build = 0 (stand-in)\n");
  std::fprintf(stderr, "main: loading model '%s'\n", args.model.c_str());

  // Lines on standard output and standard error, then an exit with a code, before listening.
  std::string out_text = unescape(env("FAKE_LLAMA_STDOUT"));
  std::string err_text = unescape(env("FAKE_LLAMA_STDERR"));
  if (!out_text.empty()) {
    std::fwrite(out_text.data(), 1, out_text.size(), stdout);
    std::fflush(stdout);
  }
  if (!err_text.empty()) {
    std::fwrite(err_text.data(), 1, err_text.size(), stderr);
    std::fflush(stderr);
  }
  if (std::getenv("FAKE_LLAMA_EXIT_CODE")) {
    long delay = env_long("FAKE_LLAMA_EXIT_DELAY_MS", 0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return static_cast<int>(env_long("FAKE_LLAMA_EXIT_CODE", 1));
  }

  std::ifstream model(args.model, std::ios::binary);
  if (!model) {
    std::fprintf(stderr, "llama_model_load: error loading model: failed to open %s\n",
                 args.model.c_str());
    return 1;
  }

  const long load_ms = env_long("FAKE_LLAMA_LOAD_MS", 300);  // < 0: never ready
  const std::string alias_mode = env("FAKE_LLAMA_ALIAS_MODE", "exact");
  const std::string request_log = env("FAKE_LLAMA_REQUEST_LOG");
  const long n_ctx = std::stol(args.ctx);
  const long bytes_per_token = std::max(1L, env_long("FAKE_LLAMA_BYTES_PER_TOKEN", 4));
  const bool digit_tokens = !env("FAKE_LLAMA_DIGIT_TOKENS").empty();
  const std::vector<Segment> script = load_script();
  std::atomic<std::size_t> next_segment{0};
  std::mutex log_mutex;
  const auto started = Clock::now();

  auto loading = [&] {
    if (load_ms < 0) return true;
    return Clock::now() - started < std::chrono::milliseconds(load_ms);
  };

  httplib::Server server;
  // Like the real server: SO_REUSEADDR only, so a port held by someone else refuses the bind.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto log_request = [&](const httplib::Request& req) {
    if (request_log.empty()) return;
    json entry = {{"method", req.method}, {"path", req.path}, {"body", req.body}};
    std::lock_guard lock(log_mutex);
    std::ofstream log(request_log, std::ios::app);
    log << entry.dump() << "\n";
  };

  // Browsers may call it from a page of another origin, as they may call the real server.
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
  server.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Accept, Authorization");
    res.status = 204;
  });

  // While the model loads, every endpoint answers 503. (The body of a request refused here is not
  // read, so the log holds it empty.)
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "OPTIONS" || !loading()) return httplib::Server::HandlerResponse::Unhandled;
    log_request(req);
    res.status = 503;
    res.set_content(
        json{
            {"error", {{"code", 503}, {"message", "Loading model"}, {"type", "unavailable_error"}}}}
            .dump(),
        "application/json; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    res.set_content(R"({"status":"ok"})", "application/json; charset=utf-8");
  });

  server.Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    std::string id = args.alias.empty() ? args.model : args.alias;
    json data = json::array();
    if (alias_mode == "wrong") id = "altro-modello";
    if (alias_mode == "padded") id = "  " + id + "\n";
    if (alias_mode != "empty-data") {
      json entry = {
          {"object", "model"},
          {"created", 1700000000},
          {"owned_by", "llamacpp"},
          {"meta", {{"n_ctx_train", 262144}, {"n_params", 4022468096LL}, {"size", 2497280256LL}}}};
      if (alias_mode != "no-id") entry["id"] = id;
      data.push_back(entry);
    }
    res.set_content(json{{"object", "list"}, {"data", data}}.dump(),
                    "application/json; charset=utf-8");
  });

  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("messages")) {
      res.status = 400;
      res.set_content(json{{"error",
                            {{"code", 400},
                             {"message", "invalid request body"},
                             {"type", "invalid_request_error"}}}}
                          .dump(),
                      "application/json; charset=utf-8");
      return;
    }
    // Like the real server: a prompt that does not fit the context is refused before any answer,
    // with the same body, members in the same order, and takes no turn of the script.
    const long prompt_tokens =
        estimate_prompt_tokens(body["messages"], bytes_per_token, digit_tokens);
    if (prompt_tokens >= n_ctx) {
      res.status = 400;
      res.set_content(
          ordered_json{{"error",
                        {{"code", 400},
                         {"message", "request (" + std::to_string(prompt_tokens) +
                                         " tokens) exceeds the available context size (" +
                                         std::to_string(n_ctx) + " tokens), try increasing it"},
                         {"type", "exceed_context_size_error"},
                         {"n_prompt_tokens", prompt_tokens},
                         {"n_ctx", n_ctx}}}}
              .dump(),
          "application/json; charset=utf-8");
      return;
    }
    std::size_t index = next_segment.fetch_add(1);
    const Segment seg = script[std::min(index, script.size() - 1)];
    const std::string model_id = args.alias.empty() ? args.model : args.alias;
    if (seg.status != 200) {
      res.status = seg.status;
      if (!seg.error_body.is_null()) {
        res.set_content(seg.error_body.dump(), "application/json; charset=utf-8");
      }
      return;
    }
    const std::vector<std::string> pieces = pieces_of(seg.content);
    const std::string id = "chatcmpl-" + std::to_string(index);
    auto chunk = [&](json delta, json finish) {
      return json{
          {"id", id},
          {"object", "chat.completion.chunk"},
          {"created", 1700000000},
          {"model", model_id},
          {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    };
    const bool stream = body.value("stream", false);
    if (!stream) {
      json reply = {
          {"id", id},
          {"object", "chat.completion"},
          {"created", 1700000000},
          {"model", model_id},
          {"choices", json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", seg.content}}},
                                    {"finish_reason", seg.finish_reason}}})},
          {"usage",
           {{"prompt_tokens", prompt_tokens},
            {"completion_tokens", pieces.size()},
            {"total_tokens", prompt_tokens + static_cast<long>(pieces.size())}}}};
      res.set_content(reply.dump(), "application/json; charset=utf-8");
      return;
    }
    // Every event is prepared up front; the provider hands out one per call.
    auto events = std::make_shared<std::vector<std::string>>();
    events->push_back(sse(chunk({{"role", "assistant"}, {"content", nullptr}}, nullptr)));
    long sent_text = 0;
    bool cut = false;
    for (const auto& p : pieces) {
      if (seg.cut_after >= 0 && sent_text >= seg.cut_after) {
        cut = true;
        break;
      }
      events->push_back(sse(chunk({{"content", p}}, nullptr)));
      ++sent_text;
    }
    if (!cut && seg.cut_after >= 0 && sent_text >= seg.cut_after) cut = true;
    if (!cut) {
      if (seg.stream_error) {
        events->push_back(sse(seg.error_body.is_null()
                                  ? json{{"error",
                                          {{"code", 500},
                                           {"message", "errore di generazione"},
                                           {"type", "server_error"}}}}
                                  : seg.error_body));
      }
      events->push_back(sse(chunk(json::object(), seg.finish_reason)));
      if (seg.usage) {
        json u = {{"id", id},
                  {"object", "chat.completion.chunk"},
                  {"created", 1700000000},
                  {"model", model_id},
                  {"choices", json::array()},
                  {"usage",
                   {{"prompt_tokens", prompt_tokens},
                    {"completion_tokens", pieces.size()},
                    {"total_tokens", prompt_tokens + static_cast<long>(pieces.size())}}},
                  {"timings", {{"predicted_n", pieces.size()}, {"predicted_per_second", 42.5}}}};
        events->push_back(sse(u));
      }
      if (seg.done) events->push_back(seg.trailing_blank ? "data: [DONE]\n\n" : "data: [DONE]");
    }
    auto position = std::make_shared<std::size_t>(0);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream", [events, position, seg, cut](std::size_t, httplib::DataSink& sink) {
          if (*position == 0 && seg.stall_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(seg.stall_ms));
          } else if (*position > 0 && seg.chunk_delay_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(seg.chunk_delay_ms));
          }
          if (*position >= events->size()) {
            if (cut) return false;  // drop the connection: no terminating chunk, no [DONE]
            sink.done();
            return true;
          }
          const std::string& e = (*events)[(*position)++];
          return sink.write(e.data(), e.size());
        });
  });

  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) {
      res.set_content(
          json{{"error",
                {{"code", 404}, {"message", "File Not Found"}, {"type", "not_found_error"}}}}
              .dump(),
          "application/json; charset=utf-8");
    }
  });

  if (!server.bind_to_port(args.host, args.port)) {
    std::fprintf(stderr, "main: couldn't bind HTTP server socket, hostname: %s, port: %d\n",
                 args.host.c_str(), args.port);
    return 1;
  }
  std::fprintf(stderr, "main: server is listening on http://%s:%d - starting the main loop\n",
               args.host.c_str(), args.port);
  std::fflush(stderr);

  long exit_after = env_long("FAKE_LLAMA_EXIT_AFTER_MS", -1);
  if (exit_after >= 0) {
    std::thread([exit_after] {
      std::this_thread::sleep_for(std::chrono::milliseconds(exit_after));
      std::fprintf(stderr, "ggml: stand-in crash on request\n");
      std::fflush(stderr);
      std::_Exit(static_cast<int>(env_long("FAKE_LLAMA_CRASH_CODE", 134)));
    }).detach();
  }
  server.listen_after_bind();
  return 0;
}
