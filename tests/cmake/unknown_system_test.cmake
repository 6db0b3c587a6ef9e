# Configuring for a system that has no platform layer fails with a line saying so, instead of
# building with Linux's facts. In script mode:
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P unknown_system_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -DCMAKE_SYSTEM_NAME=Haiku
          -DKESTROW_TESTS=OFF -DKESTROW_BROWSER_TESTS=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK_DIR})
if(status EQUAL 0)
  message(FATAL_ERROR "configuring for Haiku succeeded:\n${out}")
endif()
if(NOT err MATCHES "no platform layer for Haiku")
  message(FATAL_ERROR "configuring for Haiku failed for another reason:\n${err}")
endif()
