# Size of the Windows outputs. Every task library travels in the setup package
# and again in each product's uninstall manifest, and Harrowby carries the whole
# uninstaller, so the delivery build (win32, MinSizeRel) is built for size.
if(NOT WIN32)
  return()
endif()

# Every function and datum in a section of its own, so the linker can drop what
# no export or entry point reaches. In every Windows build, so that the tests
# under wine64 run code linked the same way as the delivery.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

# For i686 the unwind tables are DWARF (.eh_frame), which GNU ld keeps whole
# for PE and so keeps every function they describe; the launcher links so that
# only the unwind entries of the kept functions stay (cmake/eh-gc-link.sh).
# x86_64 uses SEH tables instead and is linked as ld does by default.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686" AND CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/eh-gc-link.sh)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/eh-gc-link.sh)
endif()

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
