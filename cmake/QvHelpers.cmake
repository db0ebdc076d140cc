# qv_add_test(NAME name SOURCES ... LIBS ...): a GoogleTest executable discovered by CTest.
function(qv_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main qv_warnings)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  # The environment goes through a launcher because a test property cannot carry a list of variables.
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    /usr/bin/env QT_QPA_PLATFORM=offscreen QV_SOURCE_DIR=${PROJECT_SOURCE_DIR} QV_BINARY_DIR=${PROJECT_BINARY_DIR})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
endfunction()

# qv_add_benchmark(NAME name SOURCES ... LIBS ...): a Google Benchmark executable (not run by ctest).
function(qv_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QV_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark qv_warnings)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# qv_add_library(NAME name [SHARED] SOURCES ... LIBS ...): a library of the suite, included from the root.
function(qv_add_library)
  cmake_parse_arguments(L "SHARED" "NAME" "SOURCES;LIBS" ${ARGN})
  if(L_SHARED)
    add_library(${L_NAME} SHARED ${L_SOURCES})
  else()
    add_library(${L_NAME} STATIC ${L_SOURCES})
  endif()
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS} PRIVATE qv_warnings)
endfunction()

# Adds every listed subdirectory that has a CMakeLists.txt, so a folder joins the build when it gets content.
function(qv_add_subdirs)
  foreach(d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# One test executable per tests/*_test.cpp file in each listed folder, so a folder's tests build
# and fail independently. Extra shared test sources: tests/support/*.cpp, linked into each.
function(qv_add_test_folder)
  cmake_parse_arguments(F "" "PREFIX" "DIRS;LIBS" ${ARGN})
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  foreach(dir ${F_DIRS})
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
    file(GLOB support CONFIGURE_DEPENDS ${dir}/tests/support/*.cpp)
    foreach(t ${tests})
      get_filename_component(base ${t} NAME_WE)
      qv_add_test(NAME ${F_PREFIX}_${base} SOURCES ${t} ${support} LIBS ${F_LIBS})
    endforeach()
  endforeach()
endfunction()

# One Google Benchmark executable per bench/*_bench.cpp file in each listed folder.
function(qv_add_bench_folder)
  cmake_parse_arguments(F "" "PREFIX" "DIRS;LIBS" ${ARGN})
  if(NOT QV_BUILD_BENCHMARKS)
    return()
  endif()
  foreach(dir ${F_DIRS})
    file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*_bench.cpp)
    foreach(b ${benches})
      get_filename_component(base ${b} NAME_WE)
      qv_add_benchmark(NAME ${F_PREFIX}_${base} SOURCES ${b} LIBS ${F_LIBS})
    endforeach()
  endforeach()
endfunction()

# qv_add_linked_fuzz_test(NAME test TARGET t CODE files... LIBS targets...): builds fuzz/fuzz_<t>.cpp
# of this folder with clang++ and libFuzzer, the CODE files (relative to this folder) compiled with it
# and the built LIBS linked, and runs it for a bounded time as a test; skips without clang.
function(qv_add_linked_fuzz_test)
  cmake_parse_arguments(F "" "NAME;TARGET" "CODE;LIBS" ${ARGN})
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  list(TRANSFORM F_CODE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(JOIN F_CODE "," code)
  set(libs)
  foreach(lib ${F_LIBS})
    list(APPEND libs $<TARGET_FILE:${lib}>)
  endforeach()
  add_test(NAME ${F_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/platform/fuzz/run_linked_fuzzer.sh ${PROJECT_SOURCE_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/fuzz 10 ${F_TARGET} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${code} ${libs})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 600)
endfunction()
