# Runs PROGRAM with ARGS (a ;-list) and writes its standard output to OUTPUT,
# failing the build when it fails: custom commands have no portable
# redirection.
#   cmake -DPROGRAM=... -DARGS=... -DOUTPUT=... -P RunToFile.cmake
execute_process(COMMAND ${PROGRAM} ${ARGS} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: ${status}")
endif()
