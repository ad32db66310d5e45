// Sessions and cookies, the start page with its CSRF token, login, the
// account switch and the user's settings.
#include <fmt/format.h>

#include "sim/framing.h"
#include "sim/platform.h"
#include "sim/platform/context.h"
#include "sim/platform/record_fields.h"

namespace corvane::sim {

using nlohmann::json;

namespace {
// Keeps browser sessions in a map keyed by cookie value and handles the requests that change them.
// The start page creates a session when the request has none, login marks it as logged in and
// gives it the default account, and switching changes that account. A session is a shared object,
// so connections opened under it see a new account at once. User settings differ: they live in the
// scenario and are common to all sessions.
constexpr std::string_view kSessionCookie = "JSESSIONID";
}  // namespace

std::shared_ptr<Platform::Session> Platform::session_of(const HttpRequest& request) const {
  const auto cookies = parse_cookies(header(request.headers, "Cookie").value_or(""));
  auto c = cookies.find(kSessionCookie);
  if (c == cookies.end())
    return nullptr;
  auto s = sessions_.find(c->second);
  return s == sessions_.end() ? nullptr : s->second;
}

// Stored under its cookie, which session_of later uses as the key; the CSRF token is a separate
// value and outlives a change of cookie.
std::shared_ptr<Platform::Session> Platform::new_session() {
  auto s = std::make_shared<Session>();
  s->cookie = random_hex(16);
  s->csrf = random_uuid();
  sessions_[s->cookie] = s;
  return s;
}

std::string Platform::session_cookie(const Session& session) const {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax{}", kSessionCookie, session.cookie,
                     secure_ ? "; Secure" : "");
}

HttpReply Platform::start_page(Ctx& ctx) {
  // A returning browser keeps its session and token and gets no Set-Cookie from here; a new
  // session needs one.
  if (!ctx.session) {
    ctx.session = new_session();
    ctx.extra.headers.emplace_back("Set-Cookie", session_cookie(*ctx.session));
  }
  std::string meta = s_.start_page.csrf
                         ? fmt::format("<meta name=\"csrf\" content=\"{}\">", ctx.session->csrf)
                         : std::string();
  HttpReply r;
  r.headers.emplace_back("Content-Type", "text/html;charset=UTF-8");
  r.body = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n{}\n"
      "<title>{}</title>\n<link rel=\"stylesheet\" href=\"/static/app.css\">\n</head>\n"
      "<body>\n<div id=\"root\"></div>\n<script src=\"/static/app.js\"></script>\n"
      "</body>\n</html>\n",
      meta, s_.start_page.title);
  return r;
}

HttpReply Platform::login(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!body || !body->is_object()) {
    return error_reply(400, "BAD_REQUEST", "Malformed login request");
  }
  const auto& fault = s_.faults.login;
  // A configured body is returned before the credentials are looked at, and the session stays as
  // it was.
  if (fault.body) {
    return json_reply(200, *fault.body);
  }
  const bool ok =
      !fault.fail && str(*body, "username") == s_.username && str(*body, "password") == s_.password;
  // A refused login is still a 200; the client must read the successful field. The session keeps
  // its old cookie.
  if (!ok) {
    return json_reply(200, json{{"loginInfoTO",
                                 {{"successful", false},
                                  {"errorCode", "INVALID_CREDENTIALS"},
                                  {"message", fault.message}}}});
  }
  // A fresh session id on login, as servers do against session fixation; the
  // csrf token of the page stays valid.
  auto session = ctx.session;
  if (session) {
    // The old entry must go before the cookie changes, as the cookie is its key; afterwards it
    // could no longer be found. The object itself is kept, with its open connections.
    sessions_.erase(session->cookie);
    session->cookie = random_hex(16);
    sessions_[session->cookie] = session;
  } else {
    session = new_session();
  }
  session->logged_in = true;
  // Each successful login goes back to the default account, even if the session had switched.
  session->account = s_.default_account;
  ctx.session = session;
  ctx.extra.headers.emplace_back("Set-Cookie", session_cookie(*session));
  return json_reply(200, json{{"loginInfoTO",
                               {{"successful", true},
                                {"userLogin", s_.username},
                                {"sessionTimeoutMinutes", 30},
                                {"message", nullptr}}}});
}

HttpReply Platform::switch_account(Ctx& ctx) {
  const auto id = param(ctx.query, "accountId").value_or("");
  if (!account(id)) {
    return error_reply(400, "ACCOUNT_NOT_FOUND", fmt::format("Unknown account {}", id));
  }
  // Choosing the current account again is a 409 and pushes nothing.
  if (ctx.session->account == id) {
    return error_reply(409, "ACCOUNT_ALREADY_SELECTED",
                       fmt::format("Account {} is already the current account", id));
  }
  ctx.session->account = id;
  std::vector<std::string> frames{
      frame_message(envelope("ACCOUNT_SWITCHED", id, json{{"accountId", id}})),
      frame_message(message("ACCOUNT_METRICS", id)),
      frame_message(message("POSITIONS", id)),
      frame_message(message("ORDERS", id)),
  };
  push(ctx.session, std::move(frames), std::chrono::milliseconds(s_.push.switch_delay_ms));
  return json_reply(200, json{{"accountId", id}, {"status", "OK"}});
}

HttpReply Platform::save_settings(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!body || !body->is_object() || !body->contains("settings") ||
      !(*body)["settings"].is_object()) {
    return error_reply(400, "BAD_REQUEST", "Expected {\"settings\": {...}}");
  }
  // All values are checked before the first is applied, so one bad setting leaves the stored ones
  // unchanged.
  for (const auto& [k, v] : (*body)["settings"].items()) {
    if (!v.is_string()) {
      return error_reply(400, "BAD_REQUEST", fmt::format("Setting {} must be text", k));
    }
  }
  apply_settings((*body)["settings"]);
  push(ctx.session, {frame_message(message("USER_SETTINGS", ctx.session->account))},
       std::chrono::milliseconds(s_.push.settings_delay_ms));
  return json_reply(200, json{{"settings", s_.user_settings}});
}

// Text settings only; anything else in a client's message is left out.
void Platform::apply_settings(const json& settings) {
  // Merges by key: a setting not named keeps its value.
  for (const auto& [k, v] : settings.items()) {
    if (v.is_string())
      s_.user_settings[k] = v;
  }
}

}  // namespace corvane::sim
