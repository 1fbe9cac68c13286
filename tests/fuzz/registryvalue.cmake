# libFuzzer target for a registry value read back by a task: the registry
# value task's plan for its uninstall and the earlier values the file type
# and font tasks keep, from any records and any value found.
add_executable(registryvalue_fuzz registryvalue_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/Tasks/framework/keptvalue.cpp
  ${CMAKE_SOURCE_DIR}/Tasks/Kestrom/valueplan.cpp)
target_include_directories(registryvalue_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/Tasks/framework ${CMAKE_SOURCE_DIR}/Tasks/Kestrom)
target_link_libraries(registryvalue_fuzz PRIVATE common_fuzz)
target_compile_options(registryvalue_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(registryvalue_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
add_test(NAME registryvalue_fuzz
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
          ${CMAKE_CURRENT_SOURCE_DIR}/run-fuzz.sh $<TARGET_FILE:registryvalue_fuzz>
          ${CMAKE_CURRENT_SOURCE_DIR}/registryvalue-corpus ${CMAKE_CURRENT_BINARY_DIR}/registryvalue ${FUZZ_SECONDS})
set_tests_properties(registryvalue_fuzz PROPERTIES LABELS fuzz TIMEOUT 600)
