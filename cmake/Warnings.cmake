# Compiler settings shared by every target of the project.

# Off by default, so that a packager's build with another compiler version does
# not stop at a warning we have not seen yet; scripts/test.sh (and with it CI)
# turns it on for every build it makes.
option(PELLOMAR_WERROR "Treat warnings as errors" OFF)

add_library(pellomar_options INTERFACE)
target_compile_options(pellomar_options INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wconversion -Wsign-conversion
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(PELLOMAR_WERROR)
  target_compile_options(pellomar_options INTERFACE -Werror)
endif()
# Hardening for everything we ship.
target_compile_options(pellomar_options INTERFACE -fstack-protector-strong -ffunction-sections -fdata-sections)

# _FORTIFY_SOURCE=2 for optimised builds, unless the flags of the build already
# choose a level or turn it off (a distribution's packaging passes its own
# preprocessor flags, often level 3, in CFLAGS/CXXFLAGS): a second definition
# with another value is a redefinition warning in every file. Decided per
# language and configuration, from CMAKE_<LANG>_FLAGS, CMAKE_<LANG>_FLAGS_<CONFIG>
# and the definitions and options a toolchain file or an enclosing project set
# on the directory. Left out of Debug builds (it needs optimisation) and of the
# sanitizer build, where the fortified wrappers would hide accesses from the
# sanitizers (the fuzzing build undefines it in fuzz/CMakeLists.txt).
if(NOT PELLOMAR_SANITIZE)
  get_directory_property(pellomar_directory_definitions COMPILE_DEFINITIONS)
  get_directory_property(pellomar_directory_options COMPILE_OPTIONS)
  set(pellomar_fortify_languages "")
  foreach(lang IN ITEMS C CXX)
    if("${CMAKE_${lang}_FLAGS};${pellomar_directory_definitions};${pellomar_directory_options}"
       MATCHES "_FORTIFY_SOURCE")
      continue()
    endif()
    # Configurations whose own flags set it, besides Debug.
    set(skipped Debug)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE ITEMS Release RelWithDebInfo MinSizeRel)
      string(TOUPPER "${config}" config_upper)
      if("${CMAKE_${lang}_FLAGS_${config_upper}}" MATCHES "_FORTIFY_SOURCE")
        list(APPEND skipped "${config}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES skipped)
    string(JOIN "," skipped ${skipped})
    list(APPEND pellomar_fortify_languages "$<AND:$<COMPILE_LANGUAGE:${lang}>,$<NOT:$<CONFIG:${skipped}>>>")
  endforeach()
  if(pellomar_fortify_languages)
    string(JOIN "," pellomar_fortify_wanted ${pellomar_fortify_languages})
    target_compile_definitions(pellomar_options INTERFACE $<$<OR:${pellomar_fortify_wanted}>:_FORTIFY_SOURCE=2>)
  endif()
endif()
target_link_options(pellomar_options INTERFACE -Wl,-z,relro,-z,now)

if(PELLOMAR_SANITIZE)
  target_compile_options(pellomar_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(pellomar_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds a GoogleTest executable with the given labels.
#   pellomar_add_test(NAME name SOURCES ... LIBS ... LABELS ...)
function(pellomar_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pellomar_options)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
  # Labels are set once the tests are known: gtest_discover_tests passes a
  # property list on unquoted, which would split a list of labels.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_test_labels.cmake")
  file(WRITE "${label_script}"
    "foreach(test IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()
