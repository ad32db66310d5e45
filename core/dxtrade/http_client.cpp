#include "core/dxtrade/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/config/ca_bundle.h"

namespace corvane::dxtrade {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
// Advertised like the browser; curl decodes every one of these it was built with.
constexpr const char* kAcceptEncoding = "gzip, deflate, br, zstd";
constexpr long kMaxRedirects = 5;

// curl_global_init is not thread-safe; run it once, before the first handle.
void global_init_once() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* s) const noexcept { curl_share_cleanup(s); }
};

bool iequals_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z')
      b = static_cast<char>(b - 'A' + 'a');
    if (a != b)
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  constexpr std::string_view kSetCookie = "set-cookie:";
  if (iequals_prefix(line, kSetCookie)) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(
        trim(line.substr(kSetCookie.size())));
  }
  return size * count;
}

}  // namespace

struct HttpClient::Impl {
  Options options;
  std::unique_ptr<CURLSH, ShareDeleter> share;
  // One mutex per curl lock-data kind, as the share interface asks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::optional<std::string> ca_bundle;

  explicit Impl(Options o) : options(o) {
    global_init_once();
    share.reset(curl_share_init());
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    ca_bundle = custom_ca_bundle();
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>(options)) {}
HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  EasyHandle easy(curl_easy_init());
  if (!easy)
    return std::unexpected(BrokerError::http("failed to create an HTTP request handle"));
  CURL* h = easy.get();

  // Our headers go out in the caller's order. curl's own defaults that a
  // browser would not send in that form are switched off with empty values.
  HeaderList merged;
  for (const HttpHeader& header : request.headers) {
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const HttpHeader& m) { return m.name == header.name; });
    if (same != merged.end())
      same->value = header.value;
    else
      merged.push_back(header);
  }
  Slist list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      (void)list.release();
      list.reset(next);
    }
  };
  bool has_accept = false;
  bool has_accept_encoding = false;
  for (const HttpHeader& header : merged) {
    auto is = [&](std::string_view name) {
      return header.name.size() == name.size() && iequals_prefix(header.name, name);
    };
    if (is("accept"))
      has_accept = true;
    if (is("accept-encoding"))
      has_accept_encoding = true;
    // "Name;" is curl's spelling of a header with an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!has_accept)
    append("Accept:");
  append("Expect:");

  std::string body;
  HttpResponse response;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share.get());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  // With our own Accept-Encoding header in place curl does not add one, but the
  // option is what turns its decoding on.
  if (has_accept_encoding)
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(impl_->options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(impl_->options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (impl_->ca_bundle)
    curl_easy_setopt(h, CURLOPT_CAINFO, impl_->ca_bundle->c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.set_cookies);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    const std::string& payload = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, payload.c_str());
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A final head (not an interim or redirect one) came, its body did not: an
  // answer whose body is unreadable rather than no answer at all.
  const bool final_head = status >= 200 && (status < 300 || status >= 400);
  if (rc != CURLE_OK && request.report_body_failure && final_head) {
    response.status = status;
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective != nullptr ? effective : request.url;
    response.body_error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    return response;
  }
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    // curl's text says "Couldn't connect"; the system's says why.
    long os_error = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
    if (os_error != 0) {
      detail += fmt::format(" ({})", std::generic_category().message(static_cast<int>(os_error)));
    }
    return std::unexpected(BrokerError::http(std::move(detail)));
  }
  response.status = status;
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective != nullptr ? effective : request.url;
  response.body = std::move(body);
  return response;
}

BrokerError to_http_error(const HttpResponse& response) {
  return http_status_error(response.status, response.url, response.body);
}

Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request) {
  auto response = client.send(request);
  if (!response)
    return response;
  if (response->is_error_status())
    return std::unexpected(to_http_error(*response));
  return response;
}

std::string query_value(std::string_view value) {
  // Characters a query may hold as they are; anything that would end the
  // value ("&", "#"), change its meaning ("=", "+", "%") or is not URL text at
  // all gets encoded.
  constexpr std::string_view kKept = "-._~:@/?!$'()*,;";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace corvane::dxtrade
