# Every third-party library comes from the Debian packages that scripts/install-deps.sh installs.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(date REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS json url stacktrace_backtrace)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network PrintSupport Pdf SerialPort UiTools Svg Test)
find_package(Qt6Keychain REQUIRED)

if(VYX_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(VYX_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

# nlohmann::json everywhere; one name for it.
add_library(vyx_json INTERFACE)
target_link_libraries(vyx_json INTERFACE nlohmann_json::nlohmann_json)

# SOCI 4.0.3 ships no CMake config.
find_path(SOCI_INCLUDE_DIR soci/soci.h)
find_library(SOCI_CORE_LIBRARY soci_core)
find_library(SOCI_SQLITE3_LIBRARY soci_sqlite3)
find_library(SOCI_POSTGRESQL_LIBRARY soci_postgresql)
find_package(PostgreSQL REQUIRED)
if(SOCI_INCLUDE_DIR AND SOCI_CORE_LIBRARY)
    add_library(vyx_soci INTERFACE)
    # The SOCI PostgreSQL header includes libpq's.
    target_include_directories(vyx_soci INTERFACE ${SOCI_INCLUDE_DIR} ${PostgreSQL_INCLUDE_DIRS})
    target_link_libraries(vyx_soci INTERFACE ${SOCI_CORE_LIBRARY} ${SOCI_SQLITE3_LIBRARY}
        ${SOCI_POSTGRESQL_LIBRARY} ${CMAKE_DL_LIBS})
endif()

pkg_check_modules(XLSXWRITER IMPORTED_TARGET xlsxwriter)
pkg_check_modules(POPPLER_CPP IMPORTED_TARGET poppler-cpp)
# Password strength: libpwquality over the cracklib dictionary (cracklib-runtime).
pkg_check_modules(PWQUALITY REQUIRED IMPORTED_TARGET pwquality)
pkg_check_modules(WEBP IMPORTED_TARGET libwebpmux libwebp)
# Tests decode the wall's animations.
pkg_check_modules(WEBP_DEMUX IMPORTED_TARGET libwebpdemux)
find_package(libzip CONFIG)
