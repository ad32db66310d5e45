#include "cli/text_case.h"

#include <dlfcn.h>
#include <unicode/ucasemap.h>
#include <unicode/uvernum.h>

#include <cstdint>

#include "core/util/utf8.h"
#include "core/util/ascii.h"

namespace corvane::cli {

namespace {

// ICU is opened on first use rather than linked: mapping it (and its 30 MB
// data library) cost every run of the program a millisecond, and only lookup
// and locate upper-case anything. ICU's headers rename each entry point with
// the library's major version; these spell the renamed names.
#define CORVANE_ICU_NAME_(name) #name
#define CORVANE_ICU_NAME(name) CORVANE_ICU_NAME_(name)

struct IcuCase {
  decltype(&ucasemap_utf8ToUpper) to_upper = nullptr;
  UCaseMap* root = nullptr;  // root locale: the computer's locale must not change symbols
};

IcuCase load_icu() {
  IcuCase icu;
  void* lib = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr)
    return icu;
  auto* open =
      reinterpret_cast<decltype(&ucasemap_open)>(::dlsym(lib, CORVANE_ICU_NAME(ucasemap_open)));
  auto* to_upper = reinterpret_cast<decltype(&ucasemap_utf8ToUpper)>(
      ::dlsym(lib, CORVANE_ICU_NAME(ucasemap_utf8ToUpper)));
  if (open == nullptr || to_upper == nullptr)
    return icu;
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* root = open("", 0, &status);
  if (U_FAILURE(status))
    return icu;
  icu.to_upper = to_upper;
  icu.root = root;
  return icu;
}

// Once per process, never closed: a lookup may upper-case more than once.
const IcuCase& icu_case() {
  static const IcuCase icu = load_icu();
  return icu;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  // Text that is not UTF-8 stays as it is: case mapping would turn the bad
  // bytes into U+FFFD and send the platform a symbol nobody typed.
  if (!valid_utf8(text))
    return std::string(text);
  const IcuCase& icu = icu_case();
  // Without ICU on the computer, ASCII letters still upper-case.
  if (icu.root == nullptr || text.size() > INT32_MAX / 4)
    return ascii_upper(text);
  // Full case mapping may lengthen the text ("ß" is "SS"); ICU says how much
  // room it needed when the first guess is short.
  std::string out(text.size() * 2 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  auto map = [&] {
    return icu.to_upper(icu.root, out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                        static_cast<std::int32_t>(text.size()), &status);
  };
  std::int32_t length = map();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    length = map();
  }
  if (U_FAILURE(status))
    return ascii_upper(text);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace corvane::cli
