// Windows Credential Manager: one generic credential per entry.
// wincred.h needs the types windows.h declares.
#include <windows.h>

#include <wincred.h>

#include <memory>
#include <string>

#include "core/config/credentials.h"

namespace corvane {

namespace {

// Works in two passes: the first call gets no buffer and only returns how many UTF-16 units are
// needed, the second fills a string of exactly that size.
std::wstring widen(std::string_view text) {
  // MultiByteToWideChar treats a zero length as an error, so empty text is answered without
  // calling it.
  if (text.empty())
    return {};
  // The length is passed because a string_view need not end in a null; the count returned
  // therefore includes no terminator either.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string system_text(DWORD code) {
  LPSTR buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a pointer in `buffer`, hence the cast of
  // its address, and the memory must go back through LocalFree. Inserts are ignored because no
  // arguments are supplied for them.
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer != nullptr ? std::string(buffer, n) : "unknown error";
  if (buffer != nullptr)
    LocalFree(buffer);
  // System messages end in a line break, which would split the text from its code: "Access is
  // denied.\r\n" for code 5 becomes "Access is denied. (os error 5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(code) + ")";
}

CredentialStore::Failure failure_from(DWORD code) {
  if (code == ERROR_NOT_FOUND) {
    return {CredentialStore::FailureKind::NoEntry, "No matching entry found in secure storage"};
  }
  if (code == ERROR_NO_SUCH_LOGON_SESSION) {
    return {CredentialStore::FailureKind::NoBackend,
            "Platform secure storage is not available: " + system_text(code)};
  }
  return {CredentialStore::FailureKind::Other,
          "Platform secure storage failure: " + system_text(code)};
}

// CredReadW allocates the credential, and such a block must be released with CredFree, not delete.
struct CredFreeDeleter {
  void operator()(PCREDENTIALW c) const noexcept { CredFree(c); }
};

// "username.corvane": the entry name, a dot, the service.
std::wstring target_name(std::string_view entry) {
  return widen(entry) + L"." + widen(kCredentialService);
}

class CredentialManagerStore final : public CredentialStore {
 public:
  std::expected<void, Failure> set(std::string_view entry, std::string_view secret) override {
    std::wstring target = target_name(entry);
    std::wstring user = widen(entry);
    // CREDENTIALW holds non-const pointers, so it needs writable copies, and these must live until
    // CredWriteW returns.
    std::string blob(secret);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    // CredWriteW replaces a credential that has the same target name and type, so set() also
    // serves to update one.
    if (!CredWriteW(&cred, 0))
      return std::unexpected(failure_from(GetLastError()));
    return {};
  }

  std::expected<std::string, Failure> get(std::string_view entry) override {
    std::wstring target = target_name(entry);
    PCREDENTIALW raw = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      return std::unexpected(failure_from(GetLastError()));
    }
    // Ownership is taken before the copy, so the block is freed even if building the string
    // throws. The blob has no terminator; its size field sets the length.
    std::unique_ptr<CREDENTIALW, CredFreeDeleter> cred(raw);
    return std::string(reinterpret_cast<const char*>(cred->CredentialBlob),
                       cred->CredentialBlobSize);
  }

  std::expected<void, Failure> remove(std::string_view entry) override {
    std::wstring target = target_name(entry);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD code = GetLastError();
      // An entry that is already gone counts as removed, so remove() can be repeated, whereas
      // get() reports NoEntry for it.
      if (code != ERROR_NOT_FOUND)
        return std::unexpected(failure_from(code));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_os_credential_store() {
  return std::make_unique<CredentialManagerStore>();
}

}  // namespace corvane
