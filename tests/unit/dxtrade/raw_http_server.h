/*
 * One thread accepts connections and serves them one after another, keeping each open until the
 * client closes it or a read fails. Every complete request is cut from the receive buffer, stored
 * under the mutex and then given to the handler. A client that has its answer will therefore find
 * its request in requests(). The destructor joins that thread, so clients should close their
 * connections first, for instance by being declared after the server.
 */
#pragma once

// A loopback HTTP/1.1 server that answers each connection's requests from a
// script and keeps the raw request text, so tests see exactly what went on
// the wire (header order, spelling, body).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

struct RawRequest {
  std::string head;  // request line and headers, CRLF separated
  std::string body;

  std::string request_line() const { return head.substr(0, head.find("\r\n")); }
  // Header lines in wire order, without the request line.
  std::vector<std::string> header_lines() const {
    std::vector<std::string> lines;
    // serve leaves the CRLF of the last line in head, so this search succeeds even for a request
    // without headers.
    std::size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos || end == pos)
        break;
      lines.push_back(head.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }
};

class RawHttpServer {
 public:
  // Answer for one request: the full response text to write back.
  using Handler = std::function<std::string(const RawRequest&)>;

  // The port stays 0 in the address, so the system picks a free one and getsockname reads it back.
  // The thread starts last because serve needs the listening socket.
  explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket wakes the blocked accept with an error, which ends serve
  // and lets join return.
  ~RawHttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so the caller can go through it while the server thread
  // adds more.
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static std::string response(int status, const std::string& body,
                              const std::vector<std::string>& extra_headers = {}) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& h : extra_headers)
      r += h + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
  }

 private:
  void serve() {
    while (true) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0)
        return;
      // Lives as long as the connection: bytes beyond one request stay here for the next.
      std::string buffer;
      char chunk[4096];
      while (true) {
        auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
          RawRequest req{buffer.substr(0, end + 2), {}};
          std::size_t length = 0;
          for (const auto& line : req.header_lines()) {
            // The name is matched in this exact spelling and is 15 characters long; stoul skips
            // the space after it.
            if (line.rfind("Content-Length:", 0) == 0)
              length = std::stoul(line.substr(15));
          }
          // The body is not complete yet. Nothing has been removed from the buffer, so the head is
          // simply parsed again after more bytes arrive.
          if (buffer.size() < end + 4 + length) {
            ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n <= 0)
              break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
          }
          req.body = buffer.substr(end + 4, length);
          buffer.erase(0, end + 4 + length);
          {
            // The lock ends before the handler runs, so a slow handler does not hold up
            // requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
          }
          std::string out = handler_(req);
          ::write(client, out.data(), out.size());
          continue;
        }
        ssize_t n = ::read(client, chunk, sizeof chunk);
        if (n <= 0)
          break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(client);
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
};

}  // namespace corvane::test
