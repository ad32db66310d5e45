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

# The date of the commit, for the manual pages and the package's changelog:
# the same sources give the same files. Outside a checkout, today (or
# SOURCE_DATE_EPOCH).
string(TIMESTAMP CORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP CORVANE_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(GIT_FOUND)
  foreach(form "cs;CORVANE_RELEASE_DATE" "cD;CORVANE_RELEASE_DATE_RFC2822")
    list(GET form 0 _corvane_format)
    list(GET form 1 _corvane_variable)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} log -1 --format=%${_corvane_format}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE _corvane_date
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET
      RESULT_VARIABLE _corvane_git_rc)
    if(_corvane_git_rc EQUAL 0 AND _corvane_date)
      set(${_corvane_variable} "${_corvane_date}")
    endif()
  endforeach()
endif()
