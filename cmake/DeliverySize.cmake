# Size of the Windows outputs. Every task library travels in the setup package
# and again in each product's uninstall manifest, and Harrowby carries the whole
# uninstaller, so the delivery build (win32, MinSizeRel) is built for size.
# The code of the deliverables (and the libraries they are built from) runs
# without the C++ exception runtime, RTTI or guarded statics: every failure is
# an answer (false, null, a status), so none of that runtime is linked in. The
# tests under wine64 and in the 32-bit lane run the very same code; test
# programs and tools keep exceptions (GoogleTest needs them). i686 also drops
# the unwind tables, which only exceptions would read; x86_64 keeps its SEH
# tables, which Windows needs to walk any stack.
# (The native build compiles the portable core as it always did.)
add_library(deliverable_code INTERFACE)
if(WIN32)
  target_compile_options(deliverable_code INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    target_compile_options(deliverable_code INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-fno-asynchronous-unwind-tables>)
  endif()
endif()

if(NOT WIN32)
  return()
endif()

# Every function and datum in a section of its own, so the linker can drop what
# no export or entry point reaches. In every Windows build, so that the tests
# under wine64 run code linked the same way as the delivery.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

# The delivery carries no symbols or debug information: MinSizeRel compiles
# without -g, and -s drops what the static runtime libraries bring along.
add_link_options($<$<CONFIG:MinSizeRel>:-s>)

# The default terminate handler of libstdc++ names the uncaught exception's
# type on stderr and for that links the whole C++ demangler (about 45 KB in
# every output). Nothing is thrown across a module boundary and these
# programs have no console, so std::terminate aborts without the message.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(delivery_symbol_prefix "_")
else()
  set(delivery_symbol_prefix "")
endif()
add_link_options(
  "-Wl,--defsym,${delivery_symbol_prefix}_ZN9__gnu_cxx27__verbose_terminate_handlerEv=${delivery_symbol_prefix}abort")

# Size ceilings of the deliverables, a test of the delivery build (sizes are
# deterministic on one toolchain): twice NSIS's nsDialogs.dll for a task
# library, 40 KB for an extension, NSIS's installer stub for the uninstaller.
set(DELIVERY_CEILING_TASK 28672)
set(DELIVERY_CEILING_AUTHORING 40960)
set(DELIVERY_CEILING_UNINSTALL 91136)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686" AND CMAKE_BUILD_TYPE STREQUAL "MinSizeRel" AND NOT PROJECT_DELIVERY_DIR)
  set(DELIVERY_BUILD ON)
endif()

# add_size_ceiling(TARGET <target> CEILING <bytes> [CARRIES <target>])
function(add_size_ceiling)
  cmake_parse_arguments(ARG "" "TARGET;CEILING;CARRIES" "" ${ARGN})
  if(NOT DELIVERY_BUILD)
    return()
  endif()
  set(carried)
  if(ARG_CARRIES)
    set(carried $<TARGET_FILE:${ARG_CARRIES}>)
  endif()
  add_test(NAME size_${ARG_TARGET}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-size.sh $<TARGET_FILE:${ARG_TARGET}> ${ARG_CEILING} ${carried})
endfunction()
