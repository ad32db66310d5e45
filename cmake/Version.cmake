# The short build identifier is taken once, at configure time; outside a git
# checkout it is "unknown".
set(CORVANE_BUILD_ID "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    OUTPUT_VARIABLE _corvane_hash
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE _corvane_git_rc)
  if(_corvane_git_rc EQUAL 0 AND _corvane_hash)
    set(CORVANE_BUILD_ID "${_corvane_hash}")
  endif()
endif()
