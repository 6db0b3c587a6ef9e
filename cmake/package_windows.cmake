# The Windows package. `cpack -G ZIP` in a Windows build folder makes
# qtb-kestrow-agent-VERSION-windows-amd64.zip, one folder holding the agent, its manual as plain text
# (the manual page the Debian package ships, formatted here with groff) and the uninstall script.
# A test build (KESTROW_WINE_TESTING) names its archive ...-wine-testing.zip: it serves every local
# account and is never to be handed out.
set(package_name qtb-kestrow-agent)

find_program(KESTROW_GROFF groff REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/packaging/qtb-kestrow-agent.1.in ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent.1 @ONLY)
# Plain text without overstrikes or escape sequences (grotty -c -b -o -u), as Notepad shows it.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent.txt
                   COMMAND ${KESTROW_GROFF} -man -Tutf8 -P-cbou ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent.1
                           > ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent.txt
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent.1
                   VERBATIM)
add_custom_target(package_manual_text ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent.txt)

# cmd reads a batch file with bare line feeds wrongly around its labels: the script ships with CR LF.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/qtb-kestrow-agent-uninstall.cmd
               ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent-uninstall.cmd @ONLY NEWLINE_STYLE CRLF)

install(TARGETS qtb-kestrow-agent RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent.txt
              ${CMAKE_BINARY_DIR}/packaging/qtb-kestrow-agent-uninstall.cmd
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Dravemont)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local file agent for the QTB Kestrow web application")
set(package_file ${package_name}-${PROJECT_VERSION}-windows-${KESTROW_ARCH})
if(KESTROW_WINE_TESTING)
  string(APPEND package_file -wine-testing)
endif()
set(CPACK_PACKAGE_FILE_NAME ${package_file})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package's test (tests/packaging/windows_package_test.sh): made into a scratch folder, its file
# list, then the unpacked agent and uninstall script under Wine. Only a test build's agent serves
# the test's requests under Wine.
if(KESTROW_TESTS AND KESTROW_WINE_TESTING)
  set(package_test ${PROJECT_SOURCE_DIR}/tests/packaging/windows_package_test.sh)
  foreach(step build contents uninstall)
    add_test(NAME windows_package_${step}
             COMMAND ${package_test} ${step} ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/package-test
                     ${package_file} ${KESTROW_WINE64})
    set_tests_properties(windows_package_${step} PROPERTIES LABELS package ENVIRONMENT CPACK_COMMAND=${CMAKE_CPACK_COMMAND})
  endforeach()
  set_tests_properties(windows_package_build PROPERTIES FIXTURES_SETUP kestrow_windows_package)
  set_tests_properties(windows_package_contents windows_package_uninstall PROPERTIES FIXTURES_REQUIRED kestrow_windows_package)
  set_tests_properties(windows_package_uninstall PROPERTIES RESOURCE_LOCK agent_port TIMEOUT 600)
endif()
