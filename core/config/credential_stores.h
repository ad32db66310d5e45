#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/credentials.h"

// The stores that work without a desktop session: the kernel's keyring, a
// command that prints the password, a file that holds it.
namespace corvane {

// The user's persistent kernel keyring ("corvane:username",
// "corvane:password" user keys). It outlives the login session, not a reboot.
std::unique_ptr<CredentialStore> make_kernel_keyring_store();

// What the "command" and "file" stores need to know besides their source.
struct UserKeptStoreSetup {
  // [credentials] username; these stores hold only a password.
  std::optional<std::string> username;
  // The configuration file, named when the user name is missing.
  std::filesystem::path config_file;
};

inline constexpr std::chrono::milliseconds kPasswordCommandTimeout{10'000};

// The password is the first line `command` prints, run without a shell.
// Both stores are read-only: set and remove fail with FailureKind::ReadOnly.
std::unique_ptr<CredentialStore> make_command_store(
    UserKeptStoreSetup setup, std::string command,
    std::chrono::milliseconds timeout = kPasswordCommandTimeout);
// The password is the first line of `file`, refused when others may read it
// or it is not the user's.
std::unique_ptr<CredentialStore> make_file_store(UserKeptStoreSetup setup,
                                                 std::filesystem::path file);

// Splits a command text into words the way a POSIX shell quotes: blanks
// separate words; '...' keeps everything; "..." keeps everything but \" \\ \$
// \` and a backslash-newline; a backslash outside quotes keeps the next
// character. Nothing is expanded. The error says what is wrong (an
// unterminated quote, no words at all).
std::expected<std::vector<std::string>, std::string> split_command_words(std::string_view text);

}  // namespace corvane
