# Homebrew keeps openssl@3 out of its prefix's lib and include folders, so CMake does not find it
# there on its own; on Apple silicon the prefix itself (/opt/homebrew) is not searched either, while
# on Intel Macs it is /usr/local. When the user named neither OPENSSL_ROOT_DIR nor CMAKE_PREFIX_PATH
# (as CMake variables or in the environment), this takes them from `brew --prefix`.

# Sets OPENSSL_ROOT_DIR and CMAKE_PREFIX_PATH in the caller's scope from the Homebrew program
# `brew`, each only when the user gave no value and brew names a folder that exists.
function(kestrow_homebrew_prefixes brew)
  if(NOT OPENSSL_ROOT_DIR AND "$ENV{OPENSSL_ROOT_DIR}" STREQUAL "")
    execute_process(COMMAND "${brew}" --prefix openssl@3 OUTPUT_VARIABLE prefix RESULT_VARIABLE status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND IS_DIRECTORY "${prefix}")
      set(OPENSSL_ROOT_DIR "${prefix}" PARENT_SCOPE)
    endif()
  endif()
  if(NOT CMAKE_PREFIX_PATH AND "$ENV{CMAKE_PREFIX_PATH}" STREQUAL "")
    execute_process(COMMAND "${brew}" --prefix OUTPUT_VARIABLE prefix RESULT_VARIABLE status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND IS_DIRECTORY "${prefix}")
      set(CMAKE_PREFIX_PATH "${prefix}" PARENT_SCOPE)
    endif()
  endif()
endfunction()
