# Plug-in modules: task libraries (five exports, ordinals 1 to 5) and
# authoring-environment extensions (REALPluginMain). Both kinds are built by
# one lower-level function and are registered, by being added, in the shared
# contract test: exports by name and ordinal, imports, and (for tasks, under
# Wine) Init, null arguments and Escape on Add and Edit.

set(PLUGIN_CHECK_EXPORTS ${CMAKE_SOURCE_DIR}/scripts/check-exports.sh)
set(TASK_FRAMEWORK_DIR ${CMAKE_SOURCE_DIR}/Tasks/framework)

# use_delivered_module(NAME <name> FILE <file name> KIND SHARED|EXECUTABLE)
# In a build that tests the delivery (PROJECT_DELIVERY_DIR, the win32-tests
# preset) a deliverable is not compiled again: the target stands for the file
# of the delivery build, which a link in this build's bin folder points at, so
# the tests load the very bytes that ship.
function(use_delivered_module)
  cmake_parse_arguments(ARG "" "NAME;FILE;KIND" "" ${ARGN})
  set(shipped ${PROJECT_DELIVERY_DIR}/${ARG_FILE})
  if(NOT EXISTS ${shipped})
    message(FATAL_ERROR "${shipped} is missing: build the delivery first (cmake --build --preset win32)")
  endif()
  set(link ${CMAKE_BINARY_DIR}/bin/${ARG_FILE})
  # A target without outputs (made again on every build, it costs nothing): a
  # file output here would be the imported target's own location, which CMake
  # turns into a dependency on that target, and so into a cycle.
  add_custom_target(${ARG_NAME}_delivered ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${shipped} ${link}
    COMMENT "Linking the delivered ${ARG_FILE}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY DELIVERED_MODULE_LINKS ${ARG_NAME}_delivered)
  if(ARG_KIND STREQUAL "EXECUTABLE")
    add_executable(${ARG_NAME} IMPORTED GLOBAL)
  else()
    add_library(${ARG_NAME} SHARED IMPORTED GLOBAL)
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES IMPORTED_LOCATION ${link})
endfunction()

# add_hardening_test(<target>): ASLR, DEP and no writable code in the target's
# file (scripts/check-hardening.py, pefile), in every Windows preset; in the
# 32-bit lane on the delivered file.
find_program(PEFILE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
function(add_hardening_test target)
  add_test(NAME pe_hardening_${target}
    COMMAND ${PEFILE_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-hardening.py $<TARGET_FILE:${target}>)
  set_tests_properties(pe_hardening_${target} PROPERTIES LABELS lane32)
endfunction()

# add_plugin_module(NAME <name> KIND task|authoring EXPORTS <names...>
#                   SOURCES <files...> DESCRIPTION <text> [RC <file.rc>] [LIBS <libs...>])
# DESCRIPTION: what the file is, its version resource's FileDescription.
function(add_plugin_module)
  cmake_parse_arguments(ARG "" "NAME;KIND;RC;DESCRIPTION" "EXPORTS;SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_plugin_module: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME OR NOT ARG_KIND OR NOT ARG_SOURCES OR NOT ARG_EXPORTS OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "add_plugin_module: NAME, KIND, EXPORTS, SOURCES and DESCRIPTION are required")
  endif()
  if(PROJECT_DELIVERY_DIR)
    use_delivered_module(NAME ${ARG_NAME} FILE ${ARG_NAME}.dll KIND SHARED)
  else()
    build_plugin_module(${ARGN})
  endif()
  plugin_module_tests(${ARGN})
endfunction()

# The module itself, from its sources.
function(build_plugin_module)
  cmake_parse_arguments(ARG "" "NAME;KIND;RC;DESCRIPTION" "EXPORTS;SOURCES;LIBS" ${ARGN})
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.def)
  set(text "LIBRARY ${ARG_NAME}.dll\nEXPORTS\n")
  set(ordinal 1)
  foreach(export IN LISTS ARG_EXPORTS)
    string(APPEND text "  ${export} @${ordinal}\n")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  file(WRITE ${def}.in "${text}")
  configure_file(${def}.in ${def} COPYONLY)
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES} ${ARG_RC} ${def})
  # windres writes no dependency file: rebuild the resources when the
  # headers, icons or bitmaps beside the script change.
  file(GLOB_RECURSE rc_inputs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ico ${CMAKE_CURRENT_SOURCE_DIR}/*.bmp)
  if(ARG_RC)
    set_property(SOURCE ${ARG_RC} APPEND PROPERTY OBJECT_DEPENDS ${rc_inputs})
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_NAME})
  target_sources(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/common/allocation.cpp)
  target_link_libraries(${ARG_NAME} PRIVATE static_runtime project_warnings deliverable_code ${ARG_LIBS})
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${ARG_NAME} PRIVATE -Wl,--kill-at)
  if(ARG_KIND STREQUAL "task" AND DELIVERY_BUILD)
    # No C runtime start-up in the delivered task libraries: the framework's
    # DllMain is the entry point (nothing static needs constructing or
    # destroying), which saves a quarter of a small library.
    target_link_options(${ARG_NAME} PRIVATE -nostartfiles -Wl,-e,_DllMain@12)
  endif()
  if(ARG_KIND STREQUAL "task" AND NOT ARG_NAME STREQUAL "Harrowby")
    add_size_ceiling(TARGET ${ARG_NAME} CEILING ${DELIVERY_CEILING_TASK})
  elseif(ARG_KIND STREQUAL "authoring")
    add_size_ceiling(TARGET ${ARG_NAME} CEILING ${DELIVERY_CEILING_AUTHORING})
  endif()
  add_version_resource(${ARG_NAME} DESCRIPTION ${ARG_DESCRIPTION})
  sign_after_build(${ARG_NAME})
endfunction()

# The module's contract test: every plug-in module gets it by being added.
function(plugin_module_tests)
  cmake_parse_arguments(ARG "" "NAME;KIND;RC;DESCRIPTION" "EXPORTS;SOURCES;LIBS" ${ARGN})
  # Exports by name and ordinal, PE kind and system-only imports: every Windows preset.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(pe_magic 010b)
  else()
    set(pe_magic 020b)
  endif()
  string(REPLACE ";" "," export_list "${ARG_EXPORTS}")
  add_test(NAME contract_exports_${ARG_NAME}
    COMMAND ${PLUGIN_CHECK_EXPORTS} ${CMAKE_OBJDUMP} $<TARGET_FILE:${ARG_NAME}> ${pe_magic} ${export_list})
  set_tests_properties(contract_exports_${ARG_NAME} PROPERTIES LABELS lane32)
  add_hardening_test(${ARG_NAME})
  add_version_test(${ARG_NAME} DESCRIPTION ${ARG_DESCRIPTION})
  # Under Wine: load by full path, bind, call.
  add_wine_test(NAME contract_${ARG_NAME} LANE32 COMMAND plugin_contract_tests ${ARG_KIND} ${ARG_NAME}.dll)
  if(TARGET plugin_contract_tests)
    add_dependencies(plugin_contract_tests ${ARG_NAME})
  else()
    set_property(GLOBAL APPEND PROPERTY PLUGIN_MODULES ${ARG_NAME})
  endif()
endfunction()

# add_task_plugin(NAME <name> DESCRIPTION <text> SOURCES <files...> RC <file.rc> [LIBS <libs...>])
# A task library: the task's descriptor, settings table and own work in its
# sources; the five exports and the dialog frame come from the framework.
function(add_task_plugin)
  cmake_parse_arguments(ARG "" "NAME;RC;DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_task_plugin: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_plugin_module(NAME ${ARG_NAME} KIND task EXPORTS Add Edit Init Install Uninstall
    SOURCES ${ARG_SOURCES} ${TASK_FRAMEWORK_DIR}/taskexports.cpp RC ${ARG_RC}
    DESCRIPTION "${ARG_DESCRIPTION}" LIBS taskframework ${ARG_LIBS})
endfunction()

# add_authoring_plugin(NAME <name> DESCRIPTION <text> SOURCES <files...> [RC <file.rc>] [LIBS <libs...>])
# An extension of the authoring environment: one export, REALPluginMain.
# DESCRIPTION is the text the authoring environment shows for the extension.
function(add_authoring_plugin)
  cmake_parse_arguments(ARG "" "NAME;RC;DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_authoring_plugin: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_RC)
    set(rc RC ${ARG_RC})
  endif()
  add_plugin_module(NAME ${ARG_NAME} KIND authoring EXPORTS REALPluginMain
    SOURCES ${ARG_SOURCES} ${rc} DESCRIPTION "${ARG_DESCRIPTION}" LIBS rbplugin ${ARG_LIBS})
  # Loaded into the runtime stand-in: registers at version 9, one definition.
  add_wine_test(NAME contract_registration_${ARG_NAME} LANE32 COMMAND rbhost --check $<TARGET_FILE:${ARG_NAME}>)
endfunction()
