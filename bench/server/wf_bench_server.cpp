// A loopback service for the benchmarks, in a process of its own so that serving costs the
// measured client nothing: it answers every request 200 with "{}", counts the POSTs and keeps
// the last one. It prints "port <n>" on stdout once it listens and stops when its stdin closes
// (its parent ended or let it go).
//
//   GET /bench/stats  {"posts": <count>}
//   GET /bench/last   {"target": ..., "headers": [[name, value], ...], "body": ...}

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

int main() {
  httplib::Server server;
  // Every kept-alive connection holds a thread.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(2);
  // Headers and body go out in separate writes: without this, delayed ACKs add 40 ms to some.
  server.set_tcp_nodelay(true);
  // The default backlog of 5 overflows on a burst of new connections; a retried SYN costs 1 s.
  int listening = -1;
  server.set_socket_options([&listening](int sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });

  std::atomic<long> posts{0};
  std::mutex lastMutex;
  nlohmann::json last = nlohmann::json::object();

  server.Get("/bench/stats", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(nlohmann::json{{"posts", posts.load()}}.dump(), "application/json");
  });
  server.Get("/bench/last", [&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(lastMutex);
    response.set_content(last.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
  });
  server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  server.Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    nlohmann::json entry = {
        {"target", request.target}, {"headers", headers}, {"body", request.body}};
    {
      std::lock_guard<std::mutex> lock(lastMutex);
      last = std::move(entry);
    }
    posts.fetch_add(1);
    response.set_content("{}", "application/json");
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "wf_bench_server: cannot listen on the loopback\n");
    return 1;
  }
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  std::thread watcher([&] {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    server.stop();
  });
  std::printf("port %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  watcher.join();
  return 0;
}
