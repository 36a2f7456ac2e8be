# lumetta_add_test(<name> SOURCES ... [LIBS ...] LABELS <area> [unit] [...] [X11] [TIMEOUT s])
# Offscreen by default; X11 tests run against the display that scripts/test starts.
# Every test names the area it tests, so `ctest -L <area>` finds it; the fast ones that need
# no outside program or server are labelled unit as well (`./scripts/test -L unit`).
set(LUMETTA_TEST_AREAS common platform show audio stage inputs app widgets dialogs ui e2e)
# Exit code of a test that cannot run here: ctest reports it as skipped, never as passed.
set(LUMETTA_SKIP_EXIT_CODE 77)

# Fails the configuration for a test without an area label.
function(lumetta_require_area name labels)
  foreach(area ${LUMETTA_TEST_AREAS})
    if(area IN_LIST labels)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "test ${name} has no area label (one of: ${LUMETTA_TEST_AREAS})")
endfunction()

function(lumetta_add_test name)
  cmake_parse_arguments(T "X11" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumetta_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  lumetta_require_area(${name} "${T_LABELS}")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  # The program's sound engine and image reduction come from the media module, found in
  # the build folder by whatever runs them.
  add_dependencies(${name} lumetta_media)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/lumetta ${PROJECT_SOURCE_DIR}/tests/support)
  # Test code waits on the program rather than racing it: it is built for compile time, which
  # under the address sanitizer is three times as long at -O1 as at -O0.
  if(CMAKE_CXX_FLAGS_RELWITHDEBINFO MATCHES "sanitize=address")
    target_compile_options(${name} PRIVATE -O0)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if(UNIX AND CMAKE_CXX_FLAGS_RELWITHDEBINFO MATCHES "sanitize=thread")
    target_link_libraries(${name} PRIVATE lumetta_tsan_clone)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(T_X11)
    list(APPEND labels x11)
    set(env "QT_QPA_PLATFORM=xcb")
    target_link_libraries(${name} PRIVATE lumetta_test_x11)
  else()
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  list(APPEND env "LUMETTA_BUILD_DIR=${PROJECT_BINARY_DIR}" "LUMETTA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT}
                                          SKIP_RETURN_CODE ${LUMETTA_SKIP_EXIT_CODE})
  if(T_X11)
    # One X server for all of them: grabs and focus must not race.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK x11_server)
  else()
    # Offscreen tests never reach the X server, not even for global hotkeys.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
  endif()
endfunction()
