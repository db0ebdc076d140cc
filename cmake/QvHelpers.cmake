# Sanitized builds (the asan and tsan presets). The whole tree, libraries included, is instrumented.
set(QV_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan with UBSan), thread (TSan) or empty")
set_property(CACHE QV_SANITIZE PROPERTY STRINGS "" address thread)
# Set by the ci presets: a test whose tool is missing (clang++, libFuzzer, Python) fails instead of
# reporting skipped, because ./test.sh installs every tool.
option(QV_REQUIRE_TOOLS "Fail the tests whose tools are missing instead of skipping them" OFF)
if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true")
  set(QV_REQUIRE_TOOLS ON)
endif()

set(qv_test_env QT_QPA_PLATFORM=offscreen)
# Sanitized code carries megabytes of relative relocations; packing them saves disk in every
# sanitized library and test program.
if(QV_SANITIZE)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QV_LINKER_PACKS_RELOCS)
  if(QV_LINKER_PACKS_RELOCS)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()
if(QV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  list(APPEND qv_test_env
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan.supp:print_suppressions=0)
elseif(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  list(APPEND qv_test_env
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/testing/tsan.supp)
elseif(QV_SANITIZE)
  message(FATAL_ERROR "QV_SANITIZE must be address, thread or empty, not ${QV_SANITIZE}")
endif()

# Test executables whose tests run threads against each other; the tsan preset builds and runs these
# (ctest -L threaded) only. The dialog tests among them run the scan thread and the run's threads
# beside the UI thread; Qt's own hand-offs, invisible to the sanitizer, are in testing/tsan.supp.
set(QV_THREADED_TESTS
  platform_sync_test platform_threads_test platform_timers_test platform_serial_port_test
  emulator_serial_peers_test proddev_serial_test proddev_handler_test proddev_power_board_test prodrun_run_test
  prodrun_rw_test_step_test
  prodrun_scan_test prodrun_scan_thread_test prodrun_scan_prepared_test prodrun_scan_settings_test
  prodrun_rw_test_dialog_test prodrun_format_step_dialog_test
  flashprobe_script_run_test flashprobe_flash_tests_test
  diskmender_recovery_run_test
  e13fin_usb_param_step13_test e13fin_rw_test13_test e13fin_finish_chain13_test)
# Whole passes of the dialog (sixteen ports, or the run's full order of steps): the normal build runs them; under AddressSanitizer they
# would take many minutes, and the run tests cover the same code there.
set(QV_ENDTOEND_TESTS prodrun_fault_pass_test prodrun_worker_order_test prodrun_file_copy_pass_test)
if(QV_BUILD_TESTS AND NOT TARGET qv_threaded_tests)
  add_custom_target(qv_threaded_tests)
endif()

# qv_add_tool_test(NAME name COMMAND ... [LABELS ...] [TIMEOUT s]): a test run by a script that needs
# an outside tool. The script exits 77 when the tool is missing: CTest reports it skipped, or failed
# under QV_REQUIRE_TOOLS (the script reads the variable of the same name).
function(qv_add_tool_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  if(QV_REQUIRE_TOOLS)
    set(require 1)
  else()
    set(require 0)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT QV_REQUIRE_TOOLS=${require})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# qv_add_missing_tool_test(NAME name TOOL what): stands for a test whose tool CMake did not find;
# it reports skipped, and fails the configure step under QV_REQUIRE_TOOLS.
function(qv_add_missing_tool_test)
  cmake_parse_arguments(T "" "NAME;TOOL" "" ${ARGN})
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  if(QV_REQUIRE_TOOLS)
    message(FATAL_ERROR "${T_NAME} needs ${T_TOOL}, which was not found (cmake/deps.sh installs it)")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_COMMAND} -E echo "${T_TOOL} not found: ${T_NAME} skipped")
  set_tests_properties(${T_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "not found: .* skipped")
endfunction()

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
    /usr/bin/env ${qv_test_env} QV_SOURCE_DIR=${PROJECT_SOURCE_DIR} QV_BINARY_DIR=${PROJECT_BINARY_DIR})
  if(T_NAME IN_LIST QV_THREADED_TESTS)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threaded)
    add_dependencies(qv_threaded_tests ${T_NAME})
  elseif(T_NAME IN_LIST QV_ENDTOEND_TESTS)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS endtoend)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
  endif()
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
  # Sanitized builds link the libraries as shared objects: every instrumented test program would
  # otherwise carry its own copy of them (tens of megabytes each, most of it sanitizer metadata).
  if(L_SHARED OR QV_SANITIZE)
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

# qv_library_parts(out libs...): the libraries behind each of libs: an aggregate such as qv_platform
# gives its member libraries, any other library its own name (also one defined later in the tree).
function(qv_library_parts out)
  set(parts)
  foreach(lib ${ARGN})
    set(type)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(members ${lib} INTERFACE_LINK_LIBRARIES)
      foreach(member ${members})
        get_target_property(member_type ${member} TYPE)
        if(member_type MATCHES "^(STATIC|SHARED)_LIBRARY$")
          list(APPEND parts ${member})
        endif()
      endforeach()
    else()
      list(APPEND parts ${lib})
    endif()
  endforeach()
  set(${out} ${parts} PARENT_SCOPE)
endfunction()

# qv_add_linked_fuzz_test(NAME test TARGET t CODE files... LIBS targets...): builds fuzz/fuzz_<t>.cpp
# of this folder with clang++ and libFuzzer, the CODE files (relative to this folder) compiled with it
# and the built LIBS linked, and runs it for a bounded time as a test; skips without clang.
function(qv_add_linked_fuzz_test)
  cmake_parse_arguments(F "" "NAME;TARGET" "CODE;LIBS" ${ARGN})
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  # The fuzzer brings clang's sanitizer runtime; a sanitized build's libraries are shared objects
  # that load gcc's, and one process cannot hold both. The asan build runs the target without
  # libFuzzer instead, its libraries instrumented too.
  if(QV_SANITIZE STREQUAL "address")
    qv_add_fuzz_replay(NAME ${F_NAME} TARGET ${F_TARGET} CODE ${F_CODE} LIBS ${F_LIBS})
    return()
  elseif(QV_SANITIZE)
    return()
  endif()
  list(TRANSFORM F_CODE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(JOIN F_CODE "," code)
  qv_library_parts(parts ${F_LIBS})
  set(libs)
  foreach(part ${parts})
    list(APPEND libs $<TARGET_FILE:${part}>)
  endforeach()
  # An aggregate's link options.
  foreach(lib ${F_LIBS})
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(options ${lib} INTERFACE_LINK_OPTIONS)
        if(options)
          list(APPEND libs ${options})
        endif()
      endif()
    endif()
  endforeach()
  add_test(NAME ${F_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/platform/fuzz/run_linked_fuzzer.sh ${PROJECT_SOURCE_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/fuzz 10 ${F_TARGET} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${code} ${libs})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 600)
endfunction()

# qv_add_fuzz_replay(NAME test TARGET t CODE files... LIBS targets...): fuzz/fuzz_<t>.cpp of this folder
# built with platform/fuzz/replay_main.cpp, run as a test on its corpus and a bounded number of
# variations of it. The CODE files that a linked library holds already come from the library.
function(qv_add_fuzz_replay)
  cmake_parse_arguments(F "" "NAME;TARGET" "CODE;LIBS" ${ARGN})
  qv_library_parts(parts ${F_LIBS})
  set(linked)
  foreach(part ${parts})
    if(TARGET ${part})
      get_target_property(sources ${part} SOURCES)
      get_target_property(dir ${part} SOURCE_DIR)
      foreach(source ${sources})
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
        list(APPEND linked ${source})
      endforeach()
    endif()
  endforeach()
  set(code)
  foreach(file ${F_CODE})
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT file IN_LIST linked)
      list(APPEND code ${file})
    endif()
  endforeach()
  set(exe ${F_NAME}_replay)
  add_executable(${exe} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${F_TARGET}.cpp ${code}
                        ${PROJECT_SOURCE_DIR}/platform/fuzz/replay_main.cpp)
  target_link_libraries(${exe} PRIVATE ${F_LIBS} qv_warnings)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR})
  # The targets write their scratch files into the working folder.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_${F_TARGET})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${F_NAME}
           COMMAND /usr/bin/env ${qv_test_env} $<TARGET_FILE:${exe}> -runs=500
                   ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${F_TARGET}
           WORKING_DIRECTORY ${work})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 600)
endfunction()
