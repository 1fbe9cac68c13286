# Two builds of one commit give the same bytes, wherever the source and the
# build folder lie: no link time stamp in the PE header, and no folder of
# this machine in any string (__FILE__ of an assert, debug paths).
# GNU ld leaves the PE checksum field 0; a signature sets it afterwards.
if(NOT WIN32)
  return()
endif()
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
add_link_options(-Wl,--no-insert-timestamp)
