# The setup package with the redistributable task's chunk run, the icon
# replacer's icon and PE readers, the picture tasks' stored picture check and
# the font task's name reader: the byte-reading part of each, as the
# deliverable compiles it.
add_fuzz_target(package 800000 package_fuzz.cpp ${CMAKE_SOURCE_DIR}/common/packageread.cpp
  ${CMAKE_SOURCE_DIR}/Tasks/Parvane/chunkrun.cpp)
target_include_directories(package_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/Tasks/Parvane)
target_link_libraries(package_fuzz PRIVATE zlib_static)
add_fuzz_target(iverach 1000000 iverach_fuzz.cpp ${CMAKE_SOURCE_DIR}/Plugins/Iverach/iconbytes.cpp)
target_include_directories(iverach_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/Plugins/Iverach)
add_fuzz_target(storedpicture 1000000 storedpicture_fuzz.cpp ${CMAKE_SOURCE_DIR}/Tasks/pictures/bmpcheck.cpp)
target_include_directories(storedpicture_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/Tasks/pictures)
add_fuzz_target(fontname 1000000 fontname_fuzz.cpp ${CMAKE_SOURCE_DIR}/Tasks/Glimmet/fontname.cpp)
target_include_directories(fontname_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/Tasks/Glimmet)
# A registry value read back by a task: the registry value task's plan for its
# uninstall and the earlier values the file type and font tasks keep.
add_fuzz_target(registryvalue 1500000 registryvalue_fuzz.cpp ${CMAKE_SOURCE_DIR}/Tasks/framework/keptvalue.cpp
  ${CMAKE_SOURCE_DIR}/Tasks/Kestrom/valueplan.cpp)
target_include_directories(registryvalue_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/Tasks/framework ${CMAKE_SOURCE_DIR}/Tasks/Kestrom)
