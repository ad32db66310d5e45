/*
 * Runs login and logout for the configured credential store. For a store that keeps secrets, login
 * gathers a user name and password, tries them with a real login unless told not to, and then
 * writes them; logout removes both. For a store that just reads a password kept elsewhere, login
 * checks what it gives and logout changes nothing. Prompts, standard input, opening the store and
 * the trial login come in through LoginIo, while messages, documents and failures go out through
 * the command context.
 */
#include "cli/login.h"

#include <initializer_list>
#include <istream>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "cli/error_document.h"
#include "cli/json_views.h"
#include "core/model/records_json.h"

namespace corvane::cli {

namespace {

// Exit status for a mistake in how the command was called or configured, kept apart from the 1 of
// an operation that was tried and failed.
constexpr int kUsageStatus = 2;

// Stores that keep what `login` gives them; the others only read what the
// user keeps (a command's output, a file).
bool keeps_secrets(CredentialStoreKind kind) {
  // A kind not named here is treated as a reading store: login would write nothing to it and
  // logout would remove nothing from it.
  return kind == CredentialStoreKind::SecretService || kind == CredentialStoreKind::KernelKeyring;
}

std::string_view store_name(CredentialStoreKind kind) {
  // Without a default label a compiler can warn about a kind that has no name yet; the return
  // after the switch serves a value outside the enumeration.
  switch (kind) {
    case CredentialStoreKind::SecretService: return "the Secret Service";
    case CredentialStoreKind::KernelKeyring: return "the kernel keyring";
    case CredentialStoreKind::Command: return "the password command";
    case CredentialStoreKind::File: return "the password file";
  }
  return "the credential store";
}

// How long what is stored there lasts, for the line that says where it went.
std::string_view store_lifetime(CredentialStoreKind kind) {
  // Callers put this straight after the store's name, hence the leading space in each text and the
  // empty string for the rest.
  switch (kind) {
    case CredentialStoreKind::SecretService: return " (the desktop keyring)";
    case CredentialStoreKind::KernelKeyring:
      return " (kept when you log out, gone when the machine restarts: run login again after a "
             "restart)";
    default: return "";
  }
}

// Where the password of a reading store comes from, in the user's words.
std::string password_source(const Config& config) {
  const CredentialsConfig& c = config.credentials;
  // Meant for the two reading stores: whatever is not Command gets the wording for a file.
  if (c.store == CredentialStoreKind::Command) {
    return fmt::format("the first line of password_command ({})",
                       c.password_command.value_or("not set"));
  }
  return fmt::format("the first line of password_file ({})", c.password_file.value_or("not set"));
}

std::string_view reads_itself(CredentialStoreKind kind) {
  return kind == CredentialStoreKind::Command ? "it runs password_command for the password itself"
                                              : "it reads password_file for the password itself";
}

// Records the message and hands back the status, so a caller can report and return in one
// statement.
int usage(const CommandContext& context, std::string_view message) {
  context.fail(error_kind::kUsage, fmt::format("{}\n", message));
  return kUsageStatus;
}

// Logging in and out concerns the one back end that has credentials here.
std::optional<int> refuse_ibkr(std::string_view command, const Config& config,
                               const CommandContext& context) {
  // An empty result means go on; a value is the exit status, with the refusal already reported.
  if (config.broker.broker_type != BrokerType::Ibkr)
    return std::nullopt;
  return usage(context,
               fmt::format("{} is for the DXtrade back end: the Interactive Brokers back end "
                           "needs no credentials (TWS or IB Gateway holds the login). Use -b "
                           "dxtrade to {} for DXtrade.",
                           command, command == "login" ? "log in" : "log out"));
}

// login's and logout's documents: the members they share, then the
// command's own outcome flags, in order.
void print_credentials_document(const CommandContext& context, const Config& config,
                                const std::optional<std::string>& username,
                                std::initializer_list<std::pair<std::string_view, bool>> flags) {
  // Built by hand because print_document needs a Session, and these commands have just a context
  // and the configuration. The first three members repeat that envelope and have to stay in step
  // with it, though the account here is the configured one.
  std::string text;
  JsonObjectWriter w(text, 0);
  w.integer("schema_version", kJsonSchemaVersion);
  w.text("broker", config_name(config.broker.broker_type));
  w.text("account", config.account.id);
  w.text("username", username);
  w.text("store", config_name(config.credentials.store));
  for (const auto& [key, value] : flags)
    w.flag(key, value);
  // Completes the object in `text`, so it has to come before the text is printed.
  w.finish();
  context.out() << text << '\n';
  context.out().flush();
}

void print_login_document(const CommandContext& context, const Config& config,
                          std::string_view username, bool verified, bool stored) {
  print_credentials_document(context, config, std::string(username),
                             {{"verified", verified}, {"stored", stored}});
}

// The first line of standard input, without its line break.
std::optional<std::string> first_line(std::istream* in) {
  if (in == nullptr)
    return std::nullopt;
  std::string line;
  // getline fails here when there was nothing left to read. A last line without a line break still
  // counts, and a blank first line gives an empty string, which the caller refuses.
  if (!std::getline(*in, line) && line.empty())
    return std::nullopt;
  // A line ending in CR LF keeps its CR after getline, so "abc\r" becomes "abc". Spaces stay, as
  // they may belong to the password.
  if (line.ends_with('\r'))
    line.pop_back();
  return line;
}

// Logs in with `credentials` unless told not to. The error is already reported.
bool verified(const cmd::Login& command, const Config& config, const Credentials& credentials,
              const CommandContext& context, const LoginIo& io) {
  // True can therefore also mean "not tried". Callers look at no_verify again before they claim
  // that a login took place.
  if (command.no_verify)
    return true;
  context.progress() << fmt::format("Logging in to {} as {}...\n", config.broker.base_url,
                                    credentials.username);
  context.progress().flush();
  if (auto checked = io.verify(config, credentials, context.diagnostics()); !checked) {
    context.fail(checked.error(), fmt::format("Credentials not stored: {}\n", checked.error()));
    return false;
  }
  return true;
}

// The "command" and "file" stores: nothing to store, only what they give to check.
int login_with_reading_store(const cmd::Login& command, const Config& config,
                             const CommandContext& context, const LoginIo& io) {
  const CredentialStoreKind kind = config.credentials.store;
  // Refused and not ignored, since a password given on standard input would never be read with
  // these stores.
  if (command.password_stdin) {
    return usage(context, fmt::format("--password-stdin does not apply to the \"{}\" credential "
                                      "store: {}",
                                      config_name(kind), reads_itself(kind)));
  }
  const std::optional<std::string>& configured = config.credentials.username;
  // The option wins over the configured name. An empty name counts as none, whichever of the two
  // it came from.
  const std::optional<std::string> username = command.username ? command.username : configured;
  if (!username || username->empty()) {
    return usage(context, fmt::format("no user name: give --username or set username in "
                                      "[credentials] of {}",
                                      config.file.string()));
  }
  auto store = io.open_store(config);
  if (!store) {
    context.fail(store.error(), fmt::format("Login failed: {}\n", store.error()));
    return 1;
  }
  auto password = (*store)->get(kPasswordEntry);
  if (!password) {
    context.fail(error_kind::kFailed,
                 fmt::format("Login failed: {} gave no password: {}\n", store_name(kind),
                             password.error().text));
    return 1;
  }
  // Checked apart from a failed read, because a store can succeed and still give nothing. With
  // --no-verify this is the last check the password gets.
  if (password->empty()) {
    context.fail(error_kind::kFailed,
                 fmt::format("Login failed: {} gave an empty password\n", store_name(kind)));
    return 1;
  }
  if (!verified(command, config, Credentials{*username, *password}, context, io))
    return 1;
  // The option holds for this run alone. With --username ann and bob configured, the login is made
  // as ann and the warning names bob. A name that is not configured differs from every given one,
  // so it warns as well. It stays a warning: the status is still 0.
  if (configured != username) {
    context.warn(fmt::format(
        "Warning: the other commands log in as {}, the username in [credentials] of {}; set it "
        "to \"{}\" to use this login\n",
        configured ? "'" + *configured + "'" : "nobody (not set)", config.file.string(),
        *username));
  }
  if (context.json()) {
    print_login_document(context, config, *username, !command.no_verify, false);
    return 0;
  }
  context.out() << fmt::format(
      "{} {}. Nothing was stored: the \"{}\" store reads the password from {} each time.\n",
      command.no_verify ? "Not logged in (--no-verify); the store gave a password for"
                        : "Logged in as",
      *username, config_name(kind), password_source(config));
  context.out().flush();
  return 0;
}

}  // namespace

// Goes from checks that touch nothing to the one step that changes the store, which comes last.
// Each earlier return therefore leaves the stored credentials as they were.
int run_login(const cmd::Login& command, const Config& config, const CommandContext& context,
              const LoginIo& io) {
  if (auto refused = refuse_ibkr("login", config, context))
    return *refused;
  const CredentialStoreKind kind = config.credentials.store;
  if (!keeps_secrets(kind))
    return login_with_reading_store(command, config, context, io);

  // Checked before anything is opened or sent: a script that forgot the
  // option learns so at once, with nothing half done.
  if (!command.password_stdin && !io.ask) {
    return usage(context,
                 "no terminal to ask for the password on: add --password-stdin and give the "
                 "password as the first line of standard input (e.g. pass show dx | corvane-cli "
                 "login --username USER --password-stdin)");
  }

  auto opened = io.open_store(config);
  if (!opened) {
    context.fail(opened.error(), fmt::format("Credentials not stored: {}\n", opened.error()));
    return 1;
  }
  // `opened` owns the store, so this reference is good for the rest of the function.
  CredentialStore& store = **opened;

  std::string username;
  if (command.username) {
    username = *command.username;
  } else {
    std::optional<std::string> stored;
    // The stored name is looked up just when the option is missing. Having no entry is normal at a
    // first login; another read failure stops here, so a store in trouble is not mistaken for an
    // empty one.
    if (auto found = store.get(kUsernameEntry); found) {
      stored = std::move(*found);
    } else if (found.error().kind != CredentialStore::FailureKind::NoEntry) {
      context.fail(error_kind::kFailed,
                   fmt::format("Credentials not stored: cannot read the stored user name from "
                               "{}: {}\n",
                               store_name(kind), found.error().text));
      return 1;
    }
    if (io.ask) {
      auto typed =
          io.ask(stored ? fmt::format("Username [{}]: ", *stored) : std::string("Username: "),
                 true);
      if (!typed) {
        context.fail(error_kind::kFailed,
                     fmt::format("Cannot read the user name: {}\n", typed.error()));
        return 1;
      }
      // An empty answer takes the name offered: at "Username [ann]: " it gives ann. With none
      // stored the name stays empty and is refused below.
      username = typed->empty() ? stored.value_or("") : *typed;
    } else {
      // Without a terminal the stored name is used unasked, so a script can renew the password
      // without repeating the user name.
      username = stored.value_or("");
    }
    if (username.empty())
      return usage(context, "no user name: give --username (none is stored yet)");
  }

  std::string password;
  // The option decides even when a terminal is there to ask on.
  if (command.password_stdin) {
    // No stream, no input and a blank first line all end in the same refusal.
    auto line = first_line(io.in);
    if (!line || line->empty())
      return usage(context, "no password: the first line of standard input is empty");
    password = std::move(*line);
  } else {
    // `ask` can be called here: the check near the top let a missing one through only together
    // with --password-stdin.
    auto typed = io.ask("Password: ", false);
    if (!typed) {
      context.fail(error_kind::kFailed,
                   fmt::format("Cannot read the password: {}\n", typed.error()));
      return 1;
    }
    if (typed->empty())
      return usage(context, "no password: nothing was typed");
    password = std::move(*typed);
  }

  // The password is moved out, so `password` must not be read after this. The user name is copied,
  // because the messages below still need it.
  const Credentials credentials{username, std::move(password)};
  // Tried before storing, so a mistyped password does not replace one that works.
  if (!verified(command, config, credentials, context, io))
    return 1;
  // By now the login may have worked, so the message tells both halves: what happened with the
  // login, and that nothing can be relied on as stored.
  if (auto stored = store_credentials(store, credentials.username, credentials.password);
      !stored) {
    context.fail(stored.error(),
                 fmt::format("{}, but the credentials could not be stored: {}\n",
                             command.no_verify ? "Not logged in" : "Logged in", stored.error()));
    return 1;
  }
  if (context.json()) {
    print_login_document(context, config, username, !command.no_verify, true);
    return 0;
  }
  // Worded apart from the other case because no login was made, so the text must not claim that
  // the credentials work.
  if (command.no_verify) {
    context.out() << fmt::format(
        "Credentials of {} stored in {}{} without logging in (--no-verify): the next command "
        "that connects finds out whether they work.\n",
        username, store_name(kind), store_lifetime(kind));
  } else {
    context.out() << fmt::format("Logged in as {}. Credentials stored in {}{}.\n", username,
                                 store_name(kind), store_lifetime(kind));
  }
  context.out().flush();
  return 0;
}

// Reads both entries before it removes either, which lets it name the user and tell "nothing
// stored" from "removed". It makes no login of its own.
int run_logout(const Config& config, const CommandContext& context, const LoginIo& io) {
  if (auto refused = refuse_ibkr("logout", config, context))
    return *refused;
  const CredentialStoreKind kind = config.credentials.store;
  auto document = [&](const std::optional<std::string>& username, bool removed) {
    print_credentials_document(context, config, username, {{"removed", removed}});
  };

  if (!keeps_secrets(kind)) {
    if (context.json()) {
      // Shows the configured name, as these stores keep none, with `removed` false because nothing
      // was touched.
      document(config.credentials.username, false);
      return 0;
    }
    context.out() << fmt::format(
        "corvane-cli keeps nothing for the \"{}\" credential store: the password is {} and the "
        "user name is username in [credentials] of {}. Change or remove those yourself.\n",
        config_name(kind), password_source(config), config.file.string());
    context.out().flush();
    return 0;
  }

  auto opened = io.open_store(config);
  if (!opened) {
    context.fail(opened.error(), fmt::format("Logout failed: {}\n", opened.error()));
    return 1;
  }
  CredentialStore& store = **opened;
  std::optional<std::string> username;
  bool anything = false;
  for (std::string_view entry : {kUsernameEntry, kPasswordEntry}) {
    auto found = store.get(entry);
    // A missing entry is fine, but another read failure stops the logout while both entries are
    // still in place.
    if (!found && found.error().kind != CredentialStore::FailureKind::NoEntry) {
      context.fail(error_kind::kFailed,
                   fmt::format("Logout failed: cannot read {}: {}\n", store_name(kind),
                               found.error().text));
      return 1;
    }
    if (found) {
      anything = true;
      // The password is read just to learn whether there is one; its value is not used.
      if (entry == kUsernameEntry)
        username = std::move(*found);
    }
  }
  // Nothing to remove counts as success, so running logout a second time also ends with 0.
  if (!anything) {
    if (context.json()) {
      document(std::nullopt, false);
      return 0;
    }
    context.out() << fmt::format("No credentials are stored in {}; nothing to remove.\n",
                                 store_name(kind));
    context.out().flush();
    return 0;
  }
  // The password first: if the second removal fails, what is left is
  // harmless.
  for (std::string_view entry : {kPasswordEntry, kUsernameEntry}) {
    // The first failure ends the loop, so if the password cannot be removed, the user name is left
    // in place too.
    if (auto removed = store.remove(entry); !removed) {
      context.fail(error_kind::kFailed,
                   fmt::format("Logout failed: cannot remove the {} from {}: {}\n",
                               entry == kPasswordEntry ? "password" : "user name",
                               store_name(kind), removed.error().text));
      return 1;
    }
  }
  if (context.json()) {
    document(username, true);
    return 0;
  }
  // Something was found, so having no name here means that the password was the one entry stored.
  if (username) {
    context.out() << fmt::format("Removed the stored credentials of {} from {}.\n", *username,
                                 store_name(kind));
  } else {
    context.out() << fmt::format("Removed the stored password from {}.\n", store_name(kind));
  }
  context.out().flush();
  return 0;
}

}  // namespace corvane::cli
