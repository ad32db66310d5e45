# Warnings and sanitizer flags live on INTERFACE targets that only our own
# targets link, so third-party headers and try_compile checks are unaffected.
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(CORVANE_WERROR)
  target_compile_options(corvane_warnings INTERFACE -Werror)
endif()

add_library(corvane_settings INTERFACE)
target_compile_features(corvane_settings INTERFACE cxx_std_23)
if(CORVANE_SANITIZE)
  list(JOIN CORVANE_SANITIZE "," _corvane_san)
  target_compile_options(corvane_settings INTERFACE
    -fsanitize=${_corvane_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(corvane_settings INTERFACE -fsanitize=${_corvane_san})
  # GCC 12 warns that Asio's atomic_thread_fence is not instrumented by TSan;
  # Asio only fences inside its own reactor, so the warning must not fail the build.
  if(CORVANE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(corvane_settings INTERFACE -Wno-tsan)
  endif()
endif()

# Fuzzing: GCC's coverage callbacks in all of our code, read by clang's
# libFuzzer runtime (fuzz/CMakeLists.txt). The sanitizers come from
# CORVANE_SANITIZE as in the other builds.
if(CORVANE_FUZZ)
  target_compile_options(corvane_settings INTERFACE -fsanitize-coverage=trace-pc,trace-cmp)
endif()
