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

# Headers that nearly every translation unit pulls in. A precompiled header is about 100 MB, so it is built once per
# kind of compile flags, one for the libraries and one for the test suites, and every other target reuses it.
set(VYX_COMMON_PCH
    <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <unordered_map> <vector> <nlohmann/json.hpp>)
set(VYX_PCH_HOST_SOURCE "${CMAKE_CURRENT_LIST_DIR}/pch_host.cpp")

# Test suites compile position-independent like the Qt ones, so one precompiled header fits them all (GCC refuses a
# header built with other -fPIC/-fPIE settings, and -Winvalid-pch makes that an error).
function(vyx_reuse_pch target kind)
    set(host vyx_pch_host_${kind})
    if(NOT TARGET ${host})
        if(kind STREQUAL "tests")
            add_executable(${host} "${VYX_PCH_HOST_SOURCE}")
            target_link_libraries(${host} PRIVATE vyx_options GTest::gtest Threads::Threads)
            target_compile_options(${host} PRIVATE -fPIC)
            target_precompile_headers(${host} PRIVATE ${VYX_COMMON_PCH} <gtest/gtest.h>)
        else()
            add_library(${host} STATIC "${VYX_PCH_HOST_SOURCE}")
            target_link_libraries(${host} PRIVATE vyx_options)
            target_precompile_headers(${host} PRIVATE ${VYX_COMMON_PCH})
        endif()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# vyx_add_library(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [NO_PCH])
function(vyx_add_library target)
    cmake_parse_arguments(ARG "NO_PCH" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC vyx_options ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    if(NOT ARG_NO_PCH)
        vyx_reuse_pch(${target} libraries)
    endif()
endfunction()

# vyx_add_test_suite(<name> SOURCES ... LIBS ... [LABELS ...] [QT_GUI] [OWN_PCH])
# One GoogleTest executable per source folder, registered with CTest. OWN_PCH: the suite changes the common flags
# (undefines a macro, say), so it compiles its own precompiled header.
function(vyx_add_test_suite name)
    if(NOT VYX_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "QT_GUI;OWN_PCH" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_QT_GUI)
        set(main_lib vyx_test_gui_main)
    else()
        set(main_lib vyx_test_main)
    endif()
    target_link_libraries(${name} PRIVATE vyx_options vyx_test_support ${main_lib} ${ARG_LIBS})
    target_compile_options(${name} PRIVATE -fPIC)
    if(ARG_OWN_PCH)
        target_precompile_headers(${name} PRIVATE ${VYX_COMMON_PCH} <gtest/gtest.h>)
    else()
        vyx_reuse_pch(${name} tests)
    endif()
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    # The discovery script flattens a property's list, so each variable goes in a property of its own, and
    # the labels (a list) are set by a script of their own that CTest runs after the discovered tests.
    # Listing a suite's tests may take a sanitised binary on a loaded machine longer than the default 5 s.
    gtest_discover_tests(${name}
        TEST_PREFIX "${name}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            ENVIRONMENT_MODIFICATION "VYX_PUBLIC_WEB_HOST=set:127.0.0.1")
    set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_script}"
        "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
endfunction()

# vyx_add_benchmark(<name> SOURCES ... LIBS ...)
function(vyx_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vyx_options benchmark::benchmark ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
endfunction()
