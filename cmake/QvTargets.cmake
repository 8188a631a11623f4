# Our libraries are OBJECT libraries: factories register themselves from static
# objects, and a static archive would let the linker drop those translation units.
# An OBJECT library's objects reach only its direct consumer, so executables link
# the whole closure of the libraries they use through qv_link_closure().

# qv_library(<name> [DEPS <our libraries>] [LIBS <external targets>])
# Sources: every .cpp under the calling folder.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
  qv_warnings(${name})
  set_property(GLOBAL PROPERTY QV_DEPS_${name} ${ARG_DEPS})
endfunction()

function(_qv_closure out)
  set(result "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo item)
    if(NOT item IN_LIST result)
      list(APPEND result ${item})
      get_property(deps GLOBAL PROPERTY QV_DEPS_${item})
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Links every object of the named libraries and of all they depend on.
function(qv_link_closure target)
  _qv_closure(libs ${ARGN})
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# qv_test(<subsystem> DEPS <our libraries> [SUPPORT <files under tests/support>] [LIBS <external targets>]
#         [MAIN <file under tests/support>])
# One GoogleTest binary per subsystem from tests/<subsystem>/*.cpp, the shared test
# main (or MAIN in its place) and the named fixtures of tests/support; its cases
# carry the CTest label of the subsystem. COST: about how long a shard runs (seconds
# under the address sanitizer), so that CTest starts the long ones first. SHARDS:
# the binary's number of shards, in place of QV_TEST_SHARDS (a binary whose shards
# would otherwise run near CTest's time limit on a loaded machine). Sources under
# tests/<subsystem>/programs/ are left out: they are the helper programs (child
# processes) of the subsystem's tests, built apart.
function(qv_test subsystem)
  cmake_parse_arguments(ARG "" "MAIN;TSAN_OPTIONS;COST;SHARDS" "DEPS;SUPPORT;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/programs/")
  list(TRANSFORM ARG_SUPPORT PREPEND ${PROJECT_SOURCE_DIR}/tests/support/)
  if(NOT ARG_MAIN)
    set(ARG_MAIN TestMain.cpp)
  endif()
  set(exe ${subsystem}_tests)
  add_executable(${exe} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/${ARG_MAIN} ${ARG_SUPPORT})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  qv_warnings(${exe})
  target_compile_options(${exe} PRIVATE ${QV_TEST_CXX_FLAGS})
  qv_link_closure(${exe} ${ARG_DEPS})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  # A sanitizer-instrumented process takes a noticeable time to start, so CTest runs
  # each binary as a few gtest shards rather than one process per case.
  set(shards ${QV_TEST_SHARDS})
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  math(EXPR last "${shards} - 1")
  # Under ThreadSanitizer a subsystem's tsan.supp names the uninstrumented libraries
  # whose own ordering it cannot see (GLib's futexes, Qt's thread pool, ...).
  # TSAN_OPTIONS adds options of the subsystem's own. The symbolizer is named
  # explicitly: the suppressions match function names.
  set(tsan_env "")
  if(QV_TSAN)
    set(tsan_env ";TSAN_OPTIONS=second_deadlock_stack=1 external_symbolizer_path=${QV_LLVM_SYMBOLIZER} ${ARG_TSAN_OPTIONS}")
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp)
      string(APPEND tsan_env " suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp")
    endif()
  endif()
  # Kept on the binary for tests of it that a subsystem adds by hand.
  set_target_properties(${exe} PROPERTIES QV_TSAN_ENVIRONMENT "${tsan_env}")
  foreach(i RANGE ${last})
    add_test(NAME ${subsystem}.shard${i} COMMAND ${exe})
    set_tests_properties(${subsystem}.shard${i} PROPERTIES
      LABELS ${subsystem} TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i};GTEST_BRIEF=1${tsan_env}")
    if(ARG_COST)
      set_tests_properties(${subsystem}.shard${i} PROPERTIES COST ${ARG_COST})
    endif()
  endforeach()
endfunction()

# qv_test_program(<name> <source> DEPS <our libraries> FOR <test binaries>)
# A helper program that the tests of each <test binary> start as a child process:
# built with the tests' options and before them; each <test binary> finds it through
# the compile definition QV_TEST_PROGRAM_<NAME> (its path).
function(qv_test_program name source)
  cmake_parse_arguments(ARG "" "" "DEPS;FOR" ${ARGN})
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  qv_warnings(${name})
  target_compile_options(${name} PRIVATE ${QV_TEST_CXX_FLAGS})
  qv_link_closure(${name} ${ARG_DEPS})
  target_link_libraries(${name} PRIVATE GTest::gtest)
  string(TOUPPER ${name} upper)
  foreach(binary IN LISTS ARG_FOR)
    add_dependencies(${binary} ${name})
    target_compile_definitions(${binary} PRIVATE
                               QV_TEST_PROGRAM_${upper}="$<TARGET_FILE:${name}>")
  endforeach()
endfunction()
