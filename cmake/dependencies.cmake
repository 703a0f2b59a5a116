# Every library comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)

pkg_check_modules(LIBFIDO2 REQUIRED IMPORTED_TARGET libfido2)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(LIBCBOR REQUIRED IMPORTED_TARGET libcbor)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

# asio is header-only (standalone, libasio-dev).
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(corvyn_asio INTERFACE)
target_include_directories(corvyn_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(corvyn_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(corvyn_asio INTERFACE Threads::Threads)

if(CORVYN_BUILD_DESKTOP)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()

if(CORVYN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(CORVYN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
