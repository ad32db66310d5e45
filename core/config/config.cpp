/*
 * Turns a configuration file into a checked Config and writes one back. Loading resolves the path,
 * reads and parses the text and collects warnings, and only then tries to move plain-text
 * credentials into a store and cut them from the file. An error before that move fails the load,
 * while a failed move only adds a warning. The load_config overloads share one routine and differ
 * in where the store comes from and whether the caller sees the warnings. Saving and the
 * credential cut both go through the same link-resolving step and atomic replacement.
 */
#include "core/config/config.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/config/app_dirs.h"
#include "core/config/credential_lines.h"
#include "core/config/credentials.h"
#include "core/config/file_ops.h"
#include "core/util/utf8.h"

namespace corvane {

// Anything but Ibkr reads as Dxtrade here and in config_name, so a third broker needs its own case
// in both, and in parse_broker_type.
std::string_view display_name(BrokerType type) {
  return type == BrokerType::Ibkr ? "Ibkr" : "Dxtrade";
}

std::string_view config_name(BrokerType type) {
  return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

std::optional<BrokerType> parse_broker_type(std::string_view text) {
  if (text == "dxtrade")
    return BrokerType::Dxtrade;
  if (text == "ibkr")
    return BrokerType::Ibkr;
  return std::nullopt;
}

namespace {
// One table serves both directions, so the name written for a kind and the name parsed back cannot
// differ. A new kind needs a row here.
constexpr std::pair<CredentialStoreKind, std::string_view> kStoreNames[] = {
    {CredentialStoreKind::SecretService, "secret-service"},
    {CredentialStoreKind::KernelKeyring, "kernel-keyring"},
    {CredentialStoreKind::Command, "command"},
    {CredentialStoreKind::File, "file"},
};
}  // namespace

std::string_view config_name(CredentialStoreKind kind) {
  for (auto [k, name] : kStoreNames)
    if (k == kind)
      return name;
  // Reached only by a kind without a row in the table.
  return "secret-service";
}

std::optional<CredentialStoreKind> parse_credential_store_kind(std::string_view text) {
  for (auto [k, name] : kStoreNames)
    if (name == text)
      return k;
  return std::nullopt;
}

// These hold only while the file has no hotkeys entry: parse_config replaces the whole list, so an
// empty array in the file leaves no bindings at all.
std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::filesystem::path> config_path() {
  auto dir = app_data_dir();
  if (!dir)
    return std::unexpected(BrokerError::config("Cannot determine APPDATA directory"));
  return *dir / "corvane" / "config.toml";
}

// ---------------------------------------------------------------------------
// Loading and saving

namespace {

// The generic category reads the number as a POSIX errno, which fits both fopen's errno and the
// EISDIR constant.
std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The result of fclose can be dropped because the stream is only read, so no buffered data can be
// lost.
struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  // On POSIX systems fopen can open a directory for reading and fail only at the first read, so it
  // is refused here with a clear message. If the check itself fails it gives false, and fopen then
  // reports the cause.
  if (std::filesystem::is_directory(path, ec))
    return std::unexpected(errno_text(EISDIR));
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.string().c_str(), "rb"));
  if (!f)
    return std::unexpected(errno_text(errno));
  std::string text;
  char buffer[8192];
  while (true) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    text.append(buffer, n);
    // A short count means end of file or an error, and only ferror tells them apart. A file of
    // exactly 8192 bytes fills the buffer once and ends on a second read of 0 bytes.
    if (n < sizeof buffer) {
      if (std::ferror(f.get()))
        return std::unexpected(errno_text(errno));
      break;
    }
  }
  // Checked over the whole text and not per buffer, since one character may straddle two reads.
  if (!valid_utf8(text))
    return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

// A symbolic link is written through, so the file it names is the one
// replaced (in its own directory) and the link stays a link.
std::expected<std::filesystem::path, std::error_code> write_target(
    const std::filesystem::path& path) {
  std::error_code ec;
  // A path that does not exist yet is no link and passes through. A bare name gets a directory in
  // front, so config.toml becomes ./config.toml and the replacement has a parent to work in.
  if (!std::filesystem::is_symlink(path, ec))
    return path.has_parent_path() ? path : std::filesystem::path(".") / path;
  // canonical needs the target to exist, so a dangling link ends in an error and is not replaced
  // by a regular file.
  auto target = std::filesystem::canonical(path, ec);
  if (ec)
    return std::unexpected(ec);
  return target;
}

// Cuts from the text the loader has already parsed, without reading the file again. Nothing is
// written unless both the cut and the target lookup succeed, and each failure comes back as bare
// text for the caller's warning.
std::expected<void, std::string> remove_credentials_from_file(const std::filesystem::path& path,
                                                              std::string_view text) {
  auto cut = without_broker_credentials(text);
  if (!cut)
    return std::unexpected(cut.error());
  auto target = write_target(path);
  if (!target)
    return std::unexpected(target.error().message());
  if (auto written = replace_file_atomically(*target, *cut); !written)
    return std::unexpected(written.error().message());
  return {};
}

// How many names the file has besides this one (following a symbolic link
// to the file it names); 0 when that cannot be told.
std::uintmax_t other_hard_links(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t count = std::filesystem::hard_link_count(path, ec);
  // The count is unsigned, so taking 1 from 0 would wrap to a huge number. A file with three names
  // gives 2.
  return ec || count < 1 ? 0 : count - 1;
}

// The store is reached only when the file holds credentials to move: opening
// it loads the credential store's libraries, which most runs never need.
Result<Config> load_config_from(
    const std::optional<std::string>& path,
    const std::function<Result<CredentialStore*>(const Config&)>& store_of,
    std::vector<std::string>& warnings) {
  auto file = read_config_file(path);
  if (!file)
    return std::unexpected(file.error());
  for (std::string& warning : unknown_key_warnings(*file))
    warnings.push_back(std::move(warning));
  const std::filesystem::path& resolved = file->path;
  const std::string shown = resolved.string();
  const std::string& text = file->text;
  // Only the record is moved out: resolved and text still refer into file, which must live as long
  // as they are used.
  Config config = std::move(file->config);

  // Emptied before anything can go wrong, so the returned Config carries no plain-text credentials
  // even when the move fails or is not tried.
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  const CredentialStoreKind kind = config.credentials.store;
  // With one of the two absent or empty there is nothing complete to store: the store is not
  // opened and the file stays as it is.
  const bool to_move = username && password && !username->empty() && !password->empty();
  // "command" and "file" read what the user keeps and take nothing: writing
  // the password file would overwrite a secret the user named, and a command
  // has nowhere to put one. The lines stay, unused, until the user moves them.
  if (to_move && (kind == CredentialStoreKind::Command || kind == CredentialStoreKind::File)) {
    warnings.push_back(fmt::format(
        "Warning: the user name and password in {} were not moved and are not used: the \"{}\" "
        "credential store only reads {}. Set username in [credentials], put the password {}, "
        "and remove the username and password lines of [broker].",
        shown, config_name(kind),
        kind == CredentialStoreKind::Command ? "what password_command prints" : "password_file",
        kind == CredentialStoreKind::Command ? "where password_command reads it"
                                             : "on the first line of password_file (chmod 600)"));
  } else if (to_move) {
    // The file keeps the credentials unless the store took them: losing them
    // on a failed store would lock the trader out.
    auto store = store_of(config);
    // A store that could not be opened becomes the same kind of Status as one that refused the
    // credentials, so both end in the warning below with the file untouched.
    Status stored = store ? store_credentials(**store, *username, *password)
                          : Status(std::unexpected(store.error()));
    if (!stored) {
      warnings.push_back(fmt::format(
          "Warning: the user name and password in {} were not moved to the credential store "
          "and stay in the file: {}",
          shown, stored.error().to_string()));
    } else if (const auto links = other_hard_links(resolved); links > 0) {
      // The rewrite replaces the file by a new one under this name; every
      // other name of the old file would keep the password, unseen.
      warnings.push_back(fmt::format(
          "Warning: the user name and password are now in the credential store, but {} has {} "
          "other hard link{}, so it was left as it is and the password stays in it. Remove the "
          "username and password lines of [broker] from it by hand.",
          shown, links, links == 1 ? "" : "s"));
    } else if (auto rewritten = remove_credentials_from_file(resolved, text); !rewritten) {
      // The store already has the credentials at this point, so the load still succeeds and the
      // user is only told about the lines left behind.
      warnings.push_back(fmt::format(
          "Warning: the user name and password are now in the credential store, but {} could "
          "not be rewritten without them ({}). Remove the username and password lines of "
          "[broker] from it by hand.",
          shown, rewritten.error()));
    }
  }
  return config;
}

}  // namespace

// An empty string still counts as a given path and is not swapped for the default, unlike the
// empty path of save_config.
Result<std::filesystem::path> resolve_config_path(const std::optional<std::string>& path) {
  if (path)
    return std::filesystem::path(*path);
  return config_path();
}

Result<ConfigFile> read_config_file(const std::optional<std::string>& path) {
  auto resolved = resolve_config_path(path);
  if (!resolved)
    return std::unexpected(resolved.error());
  const std::string shown = resolved->string();

  std::error_code ec;
  auto metadata = std::filesystem::status(*resolved, ec);
  // A missing file may show in the error code or only in the file type, so both are tested. status
  // follows links, so a dangling link ends here too.
  if (ec || !std::filesystem::exists(metadata)) {
    return std::unexpected(BrokerError::config(
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
  }

  auto text = read_text_file(*resolved);
  if (!text) {
    return std::unexpected(
        BrokerError::config(fmt::format("Failed to read {}: {}", shown, text.error())));
  }
  ConfigFileNotes notes;
  auto parsed = parse_config(*text, notes);
  if (!parsed) {
    return std::unexpected(
        BrokerError::config(fmt::format("Failed to parse {}: {}", shown, parsed.error())));
  }
  // Copied before the return moves the path away, so config.file and the path member hold the same
  // value.
  parsed->file = *resolved;
  return ConfigFile{std::move(*resolved), std::move(*text), std::move(*parsed), std::move(notes)};
}

std::vector<std::string> unknown_key_warnings(const ConfigFile& file) {
  std::vector<std::string> lines;
  for (const UnknownKey& unknown : file.notes.unknown)
    lines.push_back(fmt::format("Warning: {}: {}", file.path.string(), describe(unknown)));
  return lines;
}

Result<Config> load_config(const std::optional<std::string>& path, CredentialStore& store,
                           std::vector<std::string>& warnings) {
  // The callback ignores the record and hands out the caller's store. The file's own choice still
  // counts: with "command" or "file" nothing is moved, whatever store was passed.
  return load_config_from(
      path, [&](const Config&) -> Result<CredentialStore*> { return &store; }, warnings);
}

// Unknown keys and a failed move go unreported here; a caller that wants to show them needs the
// overload with warnings.
Result<Config> load_config(const std::optional<std::string>& path, CredentialStore& store) {
  std::vector<std::string> ignored;
  return load_config(path, store, ignored);
}

Result<Config> load_config(const std::optional<std::string>& path,
                           std::vector<std::string>& warnings) {
  // Declared outside the callback because the callback returns a bare pointer, which is used after
  // it has ended. The store is destroyed when this function returns.
  std::unique_ptr<CredentialStore> store;
  return load_config_from(
      path,
      [&](const Config& config) -> Result<CredentialStore*> {
        auto opened = open_credential_store(config);
        if (!opened)
          return std::unexpected(opened.error());
        store = std::move(*opened);
        return store.get();
      },
      warnings);
}

Status save_config(const Config& config, const std::filesystem::path& path) {
  std::filesystem::path target = path;
  if (target.empty()) {
    auto p = config_path();
    if (!p)
      return std::unexpected(p.error());
    target = std::move(*p);
  }
  // A bare file name has no parent, so there is no directory to create. Directories that already
  // exist are not an error.
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
      return std::unexpected(
          BrokerError::config(fmt::format("Failed to create config directory {}: {}",
                                          target.parent_path().string(), ec.message())));
    }
  }
  std::string text = serialize_config(config);
  // Write beside the target so the rename stays on one file system.
  auto absolute = write_target(target);
  // One way here is a symbolic link to a file that does not exist. The message names the path as
  // asked for, not a resolved one.
  if (!absolute) {
    return std::unexpected(BrokerError::config(
        fmt::format("Failed to write {}: {}", target.string(), absolute.error().message())));
  }
  if (auto written = replace_file_atomically(*absolute, text); !written) {
    return std::unexpected(BrokerError::config(
        fmt::format("Failed to write {}: {}", target.string(), written.error().message())));
  }
  return {};
}

}  // namespace corvane
