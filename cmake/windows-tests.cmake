# The Windows build: the host's core and platform layer with their unit tests, run under Wine. The
# window (WebView2) is not built here; docs/windows.md describes it.

# Static runtime, so the tests run under Wine without the toolchain's DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Header-only JSON from the build machine, copied on its own so no other Linux header is seen.
find_path(TAVRIN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY "${TAVRIN_JSON_INCLUDE}/nlohmann" DESTINATION "${CMAKE_BINARY_DIR}/third-party")
add_library(tavrin_json INTERFACE)
target_include_directories(tavrin_json SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/third-party")

# GoogleTest built from Debian's sources for this target.
set(TAVRIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${TAVRIN_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# libgcrypt as Debian builds it for mingw-w64: the update's signature check (core/signature_primitives.h).
# Linked as a DLL, the way its licence suits best; the DLLs go beside the programs that load them.
find_library(TAVRIN_GCRYPT_IMPORT NAMES libgcrypt.dll.a REQUIRED)
find_file(TAVRIN_GCRYPT_DLL libgcrypt-20.dll PATHS /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH REQUIRED)
find_file(TAVRIN_GPG_ERROR_DLL libgpg-error-0.dll PATHS /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH REQUIRED)
file(COPY "${TAVRIN_GCRYPT_DLL}" "${TAVRIN_GPG_ERROR_DLL}" DESTINATION "${CMAKE_BINARY_DIR}")

set(HOST_DIR "${CMAKE_SOURCE_DIR}/host")
# Everything in the core except what needs libraries the toolchain lacks: libcurl (the HTTP facility,
# the command table that applies it) and Brotli (the packed interface). The update's transfers and
# address parsing have WinHTTP forms; its signature primitives come from libgcrypt, not libsodium.
file(GLOB WINDOWS_CORE_SOURCES CONFIGURE_DEPENDS "${HOST_DIR}/core/*.cpp")
list(FILTER WINDOWS_CORE_SOURCES EXCLUDE REGEX "/(http_facility|host_commands|invoke_cli|content_lookup|signature_primitives_sodium)\\.cpp$")
# Each X_windows.cpp stands in for the Linux X.cpp beside it; platform/windows/ holds Windows-only helpers.
file(GLOB WINDOWS_PLATFORM_SOURCES CONFIGURE_DEPENDS "${HOST_DIR}/platform/*.cpp" "${HOST_DIR}/platform/windows/*.cpp")
file(GLOB WINDOWS_REPLACEMENTS "${HOST_DIR}/platform/*_windows.cpp" "${HOST_DIR}/core/*_windows.cpp")
# Windows updates through the release's own installer (platform/installer_start), not by swapping folders.
list(FILTER WINDOWS_PLATFORM_SOURCES EXCLUDE REGEX "/platform/update_install\\.cpp$")
foreach(replacement ${WINDOWS_REPLACEMENTS})
  string(REPLACE "_windows.cpp" ".cpp" replaced "${replacement}")
  list(REMOVE_ITEM WINDOWS_PLATFORM_SOURCES "${replaced}")
  list(REMOVE_ITEM WINDOWS_CORE_SOURCES "${replaced}")
endforeach()

add_library(tavrin_host_core STATIC ${WINDOWS_CORE_SOURCES} ${WINDOWS_PLATFORM_SOURCES})
target_include_directories(tavrin_host_core PUBLIC "${HOST_DIR}")
target_link_libraries(tavrin_host_core PUBLIC tavrin_json tavrin_settings "${TAVRIN_GCRYPT_IMPORT}" winhttp shlwapi
                                              ws2_32 shell32 ole32 uuid advapi32)

# The core tests that hold on Windows too, and the Windows-only ones.
set(WINDOWS_TEST_NAMES auth_token command_line command_pool daemon_credential default_handler http_allowlist installer_kind
                       login_capture session_store update_manifest update_version
                       utf8)
set(WINDOWS_TEST_SOURCES)
foreach(name ${WINDOWS_TEST_NAMES})
  list(APPEND WINDOWS_TEST_SOURCES "${HOST_DIR}/tests/test_${name}.cpp")
endforeach()
file(GLOB WINDOWS_ONLY_TEST_SOURCES CONFIGURE_DEPENDS "${HOST_DIR}/tests/windows/*.cpp")
list(FILTER WINDOWS_ONLY_TEST_SOURCES EXCLUDE REGEX "/(child|installer)_fixture\\.cpp$")

add_executable(tavrin_windows_tests ${WINDOWS_TEST_SOURCES} ${WINDOWS_ONLY_TEST_SOURCES})
target_include_directories(tavrin_windows_tests PRIVATE "${HOST_DIR}/tests")
target_link_libraries(tavrin_windows_tests PRIVATE tavrin_host_core GTest::gtest_main GTest::gmock)

# A child the process tests start: it echoes its arguments and writes as much as it is told.
add_executable(child_fixture "${HOST_DIR}/tests/windows/child_fixture.cpp")
target_link_options(child_fixture PRIVATE -municode)
add_dependencies(tavrin_windows_tests child_fixture)

# The update installer's stand-in: it writes the arguments it was started with beside itself.
add_executable(installer_fixture "${HOST_DIR}/tests/windows/installer_fixture.cpp")
target_link_options(installer_fixture PRIVATE -municode)
add_dependencies(tavrin_windows_tests installer_fixture)
