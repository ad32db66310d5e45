#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace corvane {

// Names the calling thread for debuggers, `top -H` and crash reports. Linux
// keeps at most 15 bytes, so longer names are cut there; a platform that
// cannot name threads ignores it. One implementation per platform, chosen by
// the build.
void name_this_thread(std::string_view name);

// A std::thread that names itself before it runs `body`. Every thread the
// program starts goes through here, so each one shows up under its name.
template <typename Body, typename... Args>
std::thread start_named_thread(std::string name, Body&& body, Args&&... args) {
  return std::thread(
      [name = std::move(name)](auto&& run, auto&&... values) {
        name_this_thread(name);
        std::move(run)(std::move(values)...);
      },
      std::forward<Body>(body), std::forward<Args>(args)...);
}

}  // namespace corvane
