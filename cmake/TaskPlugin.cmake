# add_task_plugin(NAME <name> SOURCES <files...> RC <file.rc> [LIBS <libs...>])
# Builds one task plug-in DLL: the five exports by name and ordinal (Add 1,
# Edit 2, Init 3, Install 4, Uninstall 5), its resources, the static runtime.
function(add_task_plugin)
  cmake_parse_arguments(ARG "" "NAME;RC" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_task_plugin: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME OR NOT ARG_SOURCES OR NOT ARG_RC)
    message(FATAL_ERROR "add_task_plugin: NAME, SOURCES and RC are required")
  endif()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.def)
  file(WRITE ${def}.in "LIBRARY ${ARG_NAME}.dll\nEXPORTS\n  Add @1\n  Edit @2\n  Init @3\n  Install @4\n  Uninstall @5\n")
  configure_file(${def}.in ${def} COPYONLY)
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES} ${ARG_RC} ${def})
  # windres writes no dependency file: rebuild the resources when the
  # headers, icons or bitmaps beside the script change.
  file(GLOB_RECURSE rc_inputs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ico ${CMAKE_CURRENT_SOURCE_DIR}/*.bmp)
  set_property(SOURCE ${ARG_RC} APPEND PROPERTY OBJECT_DEPENDS ${rc_inputs})
  set_target_properties(${ARG_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE taskframework project_warnings ${ARG_LIBS})
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${ARG_NAME} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)
endfunction()
