#include "core/dxtrade/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/config/ca_bundle.h"
#include "core/util/ascii.h"

namespace corvane::dxtrade {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
// Advertised like the browser; curl decodes every one of these it was built with.
constexpr const char* kAcceptEncoding = "gzip, deflate, br, zstd";
constexpr long kMaxRedirects = 5;
// Far above any answer of the platform (the largest, an order history, is a
// few hundred KB); what lies beyond is a fault or an attack.
constexpr std::size_t kMaxResponseBody = 8 * 1024 * 1024;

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

// The decoded body so far; stops the transfer at the cap, so a compressed
// bomb or an endless body costs at most the cap in memory.
struct BodySink {
  std::string text;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (n > kMaxResponseBody - sink->text.size()) {
    sink->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  try {
    sink->text.append(data, n);
  } catch (const std::bad_alloc&) {
    // An exception must not cross curl's C frames.
    sink->too_large = true;
    return 0;
  }
  return n;
}

struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  Origin origin;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &origin.scheme}, std::pair{CURLUPART_HOST, &origin.host},
        std::pair{CURLUPART_PORT, &origin.port}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
      return std::nullopt;
    *out = text;
    curl_free(text);
  }
  origin.host = ascii_lower(origin.host);
  return origin;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]")
    return true;
  return host.starts_with("127.") &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  constexpr std::string_view kSetCookie = "set-cookie:";
  if (ascii_istarts_with(line, kSetCookie)) {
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
  // Idle easy handles. Each keeps its own connection cache, which curl does
  // not allow two threads to use at once; a handle in use belongs to one
  // request only, and the pool lock is held just to take or give one back.
  std::mutex pool_mutex;
  std::vector<EasyHandle> pool;

  explicit Impl(Options o) : options(o) {
    global_init_once();
    share.reset(curl_share_init());
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    ca_bundle = custom_ca_bundle();
  }
  ~Impl() {
    // The handles refer to the share, so they go first.
    pool.clear();
  }

  EasyHandle take() {
    {
      std::lock_guard lock(pool_mutex);
      if (!pool.empty()) {
        EasyHandle h = std::move(pool.back());
        pool.pop_back();
        curl_easy_reset(h.get());
        return h;
      }
    }
    return EasyHandle(curl_easy_init());
  }
  void give_back(EasyHandle h) {
    std::lock_guard lock(pool_mutex);
    pool.push_back(std::move(h));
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

namespace {

// One request on `h`, redirects not followed.
struct Hop {
  long status = 0;
  std::optional<std::string> location;    // absolute, for a redirect status
  std::optional<std::string> body_error;  // the head came, the body did not
};

// The failures where no working link to the platform existed or it broke:
// the name did not resolve, the connection was refused or dropped, the TLS
// handshake or the certificate check failed. A time-out or a malformed
// answer stays an HTTP failure.
bool no_link_to_platform(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return true;
    default: return false;
  }
}

Result<Hop> perform_once(CURL* h, const HttpRequest& request, CURLSH* share,
                         const std::optional<std::string>& ca_bundle,
                         const HttpClient::Options& options, BodySink& body,
                         std::vector<std::string>& set_cookies) {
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
      return ascii_iequals(header.name, name);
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

  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  // With our own Accept-Encoding header in place curl does not add one, but the
  // option is what turns its decoding on.
  if (has_accept_encoding)
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (!request.repeatable) {
    // curl sends a request again on a new connection when a reused one dies
    // before answering; for an order that is a second order. A fresh
    // connection is never retried that way, and is not kept for later reuse.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_bundle)
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle->c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &set_cookies);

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
  if (body.too_large) {
    return std::unexpected(
        BrokerError::http(fmt::format("the response from {} is larger than the limit of {} bytes",
                                      request.url, kMaxResponseBody)));
  }
  if (rc != CURLE_OK && request.report_body_failure) {
    // A final head (not an interim or redirect one) came, its body did not:
    // an answer whose body is unreadable rather than no answer at all.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !is_redirect(status)) {
      Hop hop;
      hop.status = status;
      hop.body_error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
      return hop;
    }
  }
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    // curl's text says "Couldn't connect"; the system's says why.
    long os_error = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
    if (os_error != 0) {
      detail += fmt::format(" ({})", std::generic_category().message(static_cast<int>(os_error)));
    }
    // Once any byte of the request went out, the platform may have acted on
    // it; only a request that never left is known not to have.
    long sent = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    if (!request.repeatable && sent > 0) {
      return std::unexpected(BrokerError::outcome_unknown(
          fmt::format("the request may have reached the platform, but no answer came ({})",
                      detail)));
    }
    if (no_link_to_platform(rc))
      return std::unexpected(BrokerError::connection(std::move(detail)));
    return std::unexpected(BrokerError::http(std::move(detail)));
  }
  Hop hop;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  char* location = nullptr;
  if (is_redirect(hop.status) &&
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    hop.location = location;
  }
  return hop;
}

}  // namespace

bool travels_in_clear_text(const std::string& url) {
  const auto origin = origin_of(url);
  return origin && origin->scheme == "http" && !is_loopback_host(origin->host);
}

std::optional<std::string> redirect_refusal(const HttpRequest& request, long status,
                                            const std::string& to) {
  const auto from_origin = origin_of(request.url);
  const auto to_origin = origin_of(to);
  if (!from_origin || !to_origin)
    return fmt::format("refused to follow a redirect from {} to {}: not a valid URL", request.url,
                       to);
  if (to_origin->scheme != "http" && to_origin->scheme != "https")
    return fmt::format("refused to follow a redirect from {} to {}: not an HTTP URL", request.url,
                       to);
  if (from_origin->scheme == "https" && to_origin->scheme == "http") {
    return fmt::format("refused to follow a redirect from {} to {}: it leaves https", request.url,
                       to);
  }
  if (*from_origin == *to_origin)
    return std::nullopt;
  const bool keeps_body = request.body && (status == 307 || status == 308);
  const bool has_csrf =
      std::any_of(request.headers.begin(), request.headers.end(), [](const HttpHeader& header) {
        return ascii_iequals(header.name, "x-csrf-token");
      });
  if (keeps_body || has_csrf) {
    return fmt::format(
        "refused to follow a redirect from {} to {}: it would carry the request's {} to another "
        "site",
        request.url, to, keeps_body ? "body" : "CSRF token");
  }
  return std::nullopt;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  EasyHandle easy = impl_->take();
  if (!easy)
    return std::unexpected(BrokerError::http("failed to create an HTTP request handle"));

  HttpRequest hop_request = request;
  HttpResponse response;
  BodySink body;
  for (long redirects = 0;; ++redirects) {
    body = BodySink{};
    auto hop = perform_once(easy.get(), hop_request, impl_->share.get(), impl_->ca_bundle,
                            impl_->options, body, response.set_cookies);
    if (!hop)
      return std::unexpected(hop.error());  // the handle may hold a broken connection
    response.status = hop->status;
    if (hop->body_error) {
      response.body_error = std::move(hop->body_error);
      body = BodySink{};
      break;
    }
    // A request sent at most once is not sent again to where a redirect
    // points: the caller gets the redirect answer itself.
    if (!hop->location)
      break;
    if (!request.repeatable) {
      response.location = std::move(hop->location);
      break;
    }
    if (redirects == kMaxRedirects) {
      return std::unexpected(
          BrokerError::http(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
    }
    if (auto refusal = redirect_refusal(hop_request, hop->status, *hop->location))
      return std::unexpected(BrokerError::http(std::move(*refusal)));
    const bool same_origin = origin_of(hop_request.url) == origin_of(*hop->location);
    // What browsers (and curl) do: 303 always, and 301/302 after a POST, turn
    // into a GET without a body; 307/308 repeat the request as it was.
    if (hop->status == 303 ||
        ((hop->status == 301 || hop->status == 302) && hop_request.method == "POST")) {
      hop_request.method = "GET";
      hop_request.body.reset();
      std::erase_if(hop_request.headers, [](const HttpHeader& header) {
        return ascii_iequals(header.name, "content-type");
      });
    }
    // Our cookies belong to the platform's origin only.
    if (!same_origin) {
      std::erase_if(hop_request.headers, [](const HttpHeader& header) {
        return ascii_iequals(header.name, "cookie");
      });
    }
    hop_request.url = *hop->location;
    curl_easy_reset(easy.get());
  }
  response.url = hop_request.url;
  response.body = std::move(body.text);
  if (!response.body_error)  // else the handle may hold a broken connection
    impl_->give_back(std::move(easy));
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
