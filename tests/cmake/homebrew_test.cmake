# The Homebrew look-up of cmake/homebrew.cmake against a stand-in brew, in script mode:
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P homebrew_test.cmake
include(${SOURCE_DIR}/cmake/homebrew.cmake)
set(ENV{OPENSSL_ROOT_DIR} "")
set(ENV{CMAKE_PREFIX_PATH} "")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/homebrew/opt/openssl@3)
# Answers as brew does on an Apple silicon Mac; "missing" names a folder that is not there.
file(WRITE ${WORK_DIR}/brew "#!/bin/sh\nif [ \"$1 $2\" = \"--prefix openssl@3\" ]; then echo ${WORK_DIR}/homebrew/opt/openssl@3; else echo ${WORK_DIR}/homebrew; fi\n")
file(WRITE ${WORK_DIR}/brew-missing "#!/bin/sh\necho ${WORK_DIR}/missing\n")
file(WRITE ${WORK_DIR}/brew-failing "#!/bin/sh\nexit 1\n")
file(CHMOD ${WORK_DIR}/brew ${WORK_DIR}/brew-missing ${WORK_DIR}/brew-failing
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(expect name actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: got '${actual}', expected '${expected}'")
  endif()
endfunction()

function(nothing_given)  # both taken from brew
  kestrow_homebrew_prefixes(${WORK_DIR}/brew)
  expect("OpenSSL from brew" "${OPENSSL_ROOT_DIR}" "${WORK_DIR}/homebrew/opt/openssl@3")
  expect("prefix from brew" "${CMAKE_PREFIX_PATH}" "${WORK_DIR}/homebrew")
endfunction()
nothing_given()

function(user_gave_both)  # the user's values stand
  set(OPENSSL_ROOT_DIR /own/openssl)
  set(CMAKE_PREFIX_PATH /own/prefix)
  kestrow_homebrew_prefixes(${WORK_DIR}/brew)
  expect("OpenSSL given" "${OPENSSL_ROOT_DIR}" /own/openssl)
  expect("prefix given" "${CMAKE_PREFIX_PATH}" /own/prefix)
endfunction()
user_gave_both()

function(user_gave_environment)
  set(ENV{OPENSSL_ROOT_DIR} /env/openssl)
  kestrow_homebrew_prefixes(${WORK_DIR}/brew)
  expect("OpenSSL in the environment" "${OPENSSL_ROOT_DIR}" "")
  expect("prefix still from brew" "${CMAKE_PREFIX_PATH}" "${WORK_DIR}/homebrew")
  set(ENV{OPENSSL_ROOT_DIR} "")
endfunction()
user_gave_environment()

function(brew_without_answers)  # nothing set from a folder that is not there or a failing brew
  foreach(brew brew-missing brew-failing)
    kestrow_homebrew_prefixes(${WORK_DIR}/${brew})
    expect("${brew} OpenSSL" "${OPENSSL_ROOT_DIR}" "")
    expect("${brew} prefix" "${CMAKE_PREFIX_PATH}" "")
  endforeach()
endfunction()
brew_without_answers()

file(REMOVE_RECURSE ${WORK_DIR})
