# Compiler settings shared by every target of the project.
add_library(pellomar_options INTERFACE)
target_compile_options(pellomar_options INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Werror)
# Hardening for everything we ship.
target_compile_options(pellomar_options INTERFACE -fstack-protector-strong -ffunction-sections -fdata-sections)
if(NOT PELLOMAR_SANITIZE)
  # The fortified wrappers would hide accesses from the sanitizers.
  target_compile_definitions(pellomar_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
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
