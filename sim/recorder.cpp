/*
 * Turns received traffic into JSON entries kept in memory and, when a path was given, mirrored to
 * a file. The recording methods build an entry without the lock and pass it to add, which numbers,
 * writes and stores it under the mutex, so file and list share one order.
 */
#include "sim/recorder.h"

namespace corvane::sim {

namespace {
// Gives [name, value] pairs instead of an object, because a header name may repeat and an object
// would keep one value for it.
nlohmann::ordered_json header_array(const HeaderList& headers) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& [name, value] : headers) {
    out.push_back({name, value});
  }
  return out;
}
}  // namespace

Recorder::Recorder(std::optional<std::filesystem::path> file) : file_path_(std::move(file)) {
  if (file_path_) {
    file_.open(*file_path_, std::ios::out | std::ios::trunc | std::ios::binary);
  }
}

void Recorder::http(const std::string& method, const std::string& target, const HeaderList& headers,
                    const std::string& body) {
  nlohmann::ordered_json e;
  e["kind"] = "http";
  e["method"] = method;
  e["target"] = target;
  e["headers"] = header_array(headers);
  e["body"] = body;
  add(std::move(e));
}

void Recorder::ws_handshake(std::uint64_t connection, const std::string& target,
                            const HeaderList& headers) {
  nlohmann::ordered_json e;
  e["kind"] = "ws-handshake";
  e["connection"] = connection;
  e["target"] = target;
  e["headers"] = header_array(headers);
  add(std::move(e));
}

void Recorder::ws_message(std::uint64_t connection, const std::string& text) {
  nlohmann::ordered_json e;
  e["kind"] = "ws-message";
  e["connection"] = connection;
  e["text"] = text;
  add(std::move(e));
}

void Recorder::add(nlohmann::ordered_json entry) {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json full;
  full["seq"] = ++seq_;
  // ordered_json keeps insertion order, so setting seq before these fields puts it first on the
  // line.
  for (auto& [key, value] : entry.items()) {
    full[key] = std::move(value);
  }
  if (file_.is_open()) {
    // Invalid UTF-8 from a client must not stop the recording.
    file_ << full.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    file_.flush();
  }
  entries_.push_back(std::move(full));
}

nlohmann::ordered_json Recorder::entries() const {
  std::lock_guard lock(mutex_);
  auto out = nlohmann::ordered_json::array();
  for (const auto& e : entries_) {
    out.push_back(e);
  }
  return out;
}

// Neither seq_ nor the file is reset: after five entries and a clear, the next entry is number 6.
void Recorder::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace corvane::sim
