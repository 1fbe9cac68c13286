# The version resource every deliverable carries: the project's version
# (project(VERSION) in the top CMakeLists.txt) with the names a vendor may
# set at configure time. Explorer's details, Task Manager and the elevation
# prompt show these.
set(PROJECT_COMPANY_NAME "Task plug-ins project" CACHE STRING "CompanyName of every deliverable")
set(PROJECT_PRODUCT_NAME "Task plug-ins and uninstaller" CACHE STRING "ProductName of every deliverable")
set(PROJECT_COPYRIGHT "Copyright (C) 2026 ${PROJECT_COMPANY_NAME}" CACHE STRING "LegalCopyright of every deliverable")

# add_version_resource(<target> DESCRIPTION <what the file is>)
# Configures cmake/versioninfo.rc.in for the target and compiles it with it.
function(add_version_resource target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "add_version_resource(${target}): DESCRIPTION is required")
  endif()
  # Four numbers on Windows: major, minor, patch, tweak.
  set(numbers "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers "," VERSIONINFO_NUMBERS)
  list(JOIN numbers "." VERSIONINFO_STRING)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VERSIONINFO_FILETYPE VFT_APP)
    set(suffix .exe)
  else()
    set(VERSIONINFO_FILETYPE VFT_DLL)
    set(suffix .dll)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(VERSIONINFO_NAME ${name})
  set(VERSIONINFO_FILE ${name}${suffix})
  set(VERSIONINFO_DESCRIPTION ${ARG_DESCRIPTION})
  set(VERSIONINFO_COMPANY ${PROJECT_COMPANY_NAME})
  set(VERSIONINFO_PRODUCT ${PROJECT_PRODUCT_NAME})
  set(VERSIONINFO_COPYRIGHT ${PROJECT_COPYRIGHT})
  foreach(text VERSIONINFO_DESCRIPTION VERSIONINFO_COMPANY VERSIONINFO_PRODUCT VERSIONINFO_COPYRIGHT)
    if(${text} MATCHES "[\"\\\\]")
      message(FATAL_ERROR "add_version_resource(${target}): ${text} holds a quote or backslash: ${${text}}")
    endif()
  endforeach()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/versioninfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(GLOBAL APPEND PROPERTY PROJECT_DELIVERABLES ${VERSIONINFO_FILE})
endfunction()

# The build's list of deliverables, one file name a line (deliverables.txt in
# the build folder), for the checks that sign and compare the delivery.
function(write_deliverables_list)
  get_property(files GLOBAL PROPERTY PROJECT_DELIVERABLES)
  list(SORT files)
  list(JOIN files "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/deliverables.txt CONTENT "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL write_deliverables_list)

# add_version_test(<target> DESCRIPTION <text> [PROGRAM])
# Reads the built file's version resource with pefile (an outside reader) and
# matches it against the project's version and names; PROGRAM: the uninstaller,
# whose manifest and terminal-server flag are checked too.
function(add_version_test target)
  cmake_parse_arguments(ARG "PROGRAM" "DESCRIPTION" "" ${ARGN})
  set(program "")
  if(ARG_PROGRAM)
    set(program --program)
  endif()
  add_test(NAME version_${target}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/delivery/check_version.py $<TARGET_FILE:${target}> ${PROJECT_VERSION}
      ${ARG_DESCRIPTION} ${PROJECT_COMPANY_NAME} ${PROJECT_PRODUCT_NAME} ${PROJECT_COPYRIGHT} ${program})
  set_tests_properties(version_${target} PROPERTIES LABELS lane32)
endfunction()
