# add_authoring_plugin(NAME <name> SOURCES <files...> RC <file.rc> [LIBS <libs...>])
# Builds one authoring-environment extension DLL: the one export
# REALPluginMain by name, the plug-in interface (rbplugin), its resources,
# the static runtime; registers it in the extension contract tests.
set(AUTHORING_PLUGINS "" CACHE INTERNAL "extensions built by add_authoring_plugin")
function(add_authoring_plugin)
  cmake_parse_arguments(ARG "" "NAME;RC" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_authoring_plugin: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME OR NOT ARG_SOURCES OR NOT ARG_RC)
    message(FATAL_ERROR "add_authoring_plugin: NAME, SOURCES and RC are required")
  endif()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.def)
  file(WRITE ${def}.in "LIBRARY ${ARG_NAME}.dll\nEXPORTS\n  REALPluginMain\n")
  configure_file(${def}.in ${def} COPYONLY)
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES} ${ARG_RC} ${def})
  file(GLOB_RECURSE rc_inputs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ico ${CMAKE_CURRENT_SOURCE_DIR}/*.bmp)
  set_property(SOURCE ${ARG_RC} APPEND PROPERTY OBJECT_DEPENDS ${rc_inputs})
  set_target_properties(${ARG_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE rbplugin project_warnings ${ARG_LIBS})
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${ARG_NAME} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)
  set(AUTHORING_PLUGINS ${AUTHORING_PLUGINS} ${ARG_NAME} CACHE INTERNAL "extensions built by add_authoring_plugin")

  # The contract: exactly the export REALPluginMain, system imports only, and
  # (under Wine) registration at version 9 of one definition in the stand-in.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(pe_magic 010b)
  else()
    set(pe_magic 020b)
  endif()
  add_test(NAME ${ARG_NAME}_exports
    COMMAND ${CMAKE_SOURCE_DIR}/tests/plugins/check-plugin-exports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:${ARG_NAME}> ${pe_magic})
  if(TARGET rbhost)
    add_wine_test(NAME ${ARG_NAME}_contract COMMAND rbhost --check $<TARGET_FILE:${ARG_NAME}>)
  endif()
endfunction()
