# Shared compile settings and the helpers that every folder uses.

add_library(vyx_options INTERFACE)
target_compile_features(vyx_options INTERFACE cxx_std_20)
target_compile_options(vyx_options INTERFACE
    -Wall -Wextra -Wno-restrict
    $<$<BOOL:${VYX_WERROR}>:-Werror>)
target_compile_definitions(vyx_options INTERFACE QT_NO_CAST_FROM_ASCII)
target_include_directories(vyx_options INTERFACE "${PROJECT_SOURCE_DIR}/src")
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Headers that nearly every translation unit pulls in; precompiled once per target.
set(VYX_COMMON_PCH
    <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <unordered_map> <vector> <nlohmann/json.hpp>)

# vyx_add_library(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [NO_PCH])
function(vyx_add_library target)
    cmake_parse_arguments(ARG "NO_PCH" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;PCH" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC vyx_options ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    if(NOT ARG_NO_PCH)
        target_precompile_headers(${target} PRIVATE ${VYX_COMMON_PCH} ${ARG_PCH})
    endif()
endfunction()

# vyx_add_test_suite(<name> SOURCES ... LIBS ... [LABELS ...] [QT_GUI])
# One GoogleTest executable per source folder, registered with CTest.
function(vyx_add_test_suite name)
    if(NOT VYX_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "QT_GUI" "" "SOURCES;LIBS;LABELS;PCH" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_QT_GUI)
        set(main_lib vyx_test_gui_main)
    else()
        set(main_lib vyx_test_main)
    endif()
    target_link_libraries(${name} PRIVATE vyx_options vyx_test_support ${main_lib} ${ARG_LIBS})
    target_precompile_headers(${name} PRIVATE ${VYX_COMMON_PCH} <gtest/gtest.h> ${ARG_PCH})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    gtest_discover_tests(${name}
        TEST_PREFIX "${name}."
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VYX_PUBLIC_WEB_HOST=127.0.0.1")
endfunction()

# vyx_add_benchmark(<name> SOURCES ... LIBS ...)
function(vyx_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vyx_options benchmark::benchmark ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
endfunction()
