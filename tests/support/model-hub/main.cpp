// Test model hub: an HTTPS server on 127.0.0.1 that serves the files of one folder the way a model
// hub does. GET /<anything>/resolve/<rev>/<file> answers 302 to /cdn/<file> (query kept), and
// /cdn/<file> sends the file. Switches, as query parameters of the address:
//   status=N        answer /resolve with status N (an error object as body)
//   length=none     send the body chunked, without a declared length
//   declare=N       declare N bytes but send the file as it is (N larger: a short body)
//   truncate=N      stop after N bytes and drop the connection (the full length declared)
//   rate=N          at most N bytes per second
//   header_delay_ms=N  wait before answering /cdn (the client waits for headers)
//   stall_after=N   after N bytes, stop sending for stall_ms (default 60000) ms
//   stall_ms=N
// Usage: test_model_hub --cert C --key K --root DIR [--port P] [--log FILE]
// Prints "listening <port>" on standard output once it accepts connections.
#include <httplib.h>

#include <sys/socket.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

long long query_number(const httplib::Request& req, const char* name, long long fallback) {
  if (!req.has_param(name)) return fallback;
  return std::atoll(req.get_param_value(name).c_str());
}

std::string query_string(const httplib::Request& req) {
  std::string q;
  for (const auto& [k, v] : req.params) {
    q += q.empty() ? "?" : "&";
    q += k + "=" + v;
  }
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key, root, log_path;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--cert")
      cert = argv[i + 1];
    else if (a == "--key")
      key = argv[i + 1];
    else if (a == "--root")
      root = argv[i + 1];
    else if (a == "--port")
      port = std::atoi(argv[i + 1]);
    else if (a == "--log")
      log_path = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (cert.empty() || key.empty() || root.empty()) {
    std::fprintf(stderr,
                 "usage: test_model_hub --cert C --key K --root DIR [--port P] [--log F]\n");
    return 2;
  }

  httplib::SSLServer server(cert.c_str(), key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "cannot load the certificate or key\n");
    return 1;
  }
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  std::mutex log_mutex;
  server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    if (log_path.empty()) return;
    std::lock_guard lock(log_mutex);
    std::ofstream(log_path, std::ios::app)
        << req.method << " " << req.path << query_string(req) << " " << res.status << "\n";
  });

  server.Get(R"(/(.+)/resolve/([^/]+)/([^/]+))",
             [](const httplib::Request& req, httplib::Response& res) {
               long long status = query_number(req, "status", 0);
               if (status) {
                 res.status = static_cast<int>(status);
                 if (status >= 400) {
                   res.set_content("{\"error\":\"stato di prova\"}", "application/json");
                 }
                 return;
               }
               res.set_redirect("/cdn/" + req.matches[3].str() + query_string(req), 302);
             });

  server.Get(R"(/cdn/([^/]+))", [&root](const httplib::Request& req, httplib::Response& res) {
    const std::string path = root + "/" + req.matches[1].str();
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*file) {
      res.status = 404;
      res.set_content("{\"error\":\"Entry not found\"}", "application/json");
      return;
    }
    file->seekg(0, std::ios::end);
    const long long size = file->tellg();
    file->seekg(0);
    const long long delay = query_number(req, "header_delay_ms", 0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));

    const long long declared = query_number(req, "declare", size);
    const long long truncate = query_number(req, "truncate", -1);
    const long long rate = query_number(req, "rate", 0);
    const long long stall_after = query_number(req, "stall_after", -1);
    const long long stall_ms = query_number(req, "stall_ms", 60000);
    const bool chunked = req.has_param("length") && req.get_param_value("length") == "none";
    auto sent = std::make_shared<long long>(0);
    auto started =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto stalled = std::make_shared<bool>(false);

    auto provide = [=](httplib::DataSink& sink) -> bool {
      const std::size_t block =
          rate > 0 ? static_cast<std::size_t>(std::max<long long>(1, rate / 20)) : 256 * 1024;
      std::string buf(block, '\0');
      if (truncate >= 0 && *sent >= truncate) return false;
      if (stall_after >= 0 && *sent >= stall_after && !*stalled) {
        *stalled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
      }
      std::size_t want = block;
      if (truncate >= 0)
        want = static_cast<std::size_t>(std::min<long long>(want, truncate - *sent));
      if (stall_after >= 0 && !*stalled) {
        want = static_cast<std::size_t>(
            std::min<long long>(want, std::max<long long>(1, stall_after - *sent)));
      }
      file->read(buf.data(), static_cast<std::streamsize>(want));
      const std::streamsize got = file->gcount();
      if (got <= 0) {
        if (chunked) sink.done();
        return chunked;  // with a declared length, running dry early drops the connection
      }
      if (!sink.write(buf.data(), static_cast<std::size_t>(got))) return false;
      *sent += got;
      if (rate > 0) {
        const auto due = *started + std::chrono::microseconds(*sent * 1000000 / rate);
        std::this_thread::sleep_until(due);
      }
      return true;
    };
    if (chunked) {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [provide](std::size_t, httplib::DataSink& sink) { return provide(sink); });
    } else {
      res.set_content_provider(
          static_cast<std::size_t>(declared), "application/octet-stream",
          [provide](std::size_t, std::size_t, httplib::DataSink& sink) { return provide(sink); });
    }
  });

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "cannot bind\n");
      return 1;
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "cannot bind port %d\n", port);
    return 1;
  }
  // The socket listens from the bind on: connections queue until the loop takes them.
  std::printf("listening %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
