# Warnings and sanitizers shared by every target of the project.
add_library(project_warnings INTERFACE)
if(WIN32)
  target_compile_options(project_warnings INTERFACE -Wall -Wextra -Werror)
  target_compile_definitions(project_warnings INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
else()
  target_compile_options(project_warnings INTERFACE -Wall -Wextra -Werror)
endif()

add_library(project_sanitizers INTERFACE)
if(PROJECT_SANITIZE AND NOT WIN32)
  target_compile_options(project_sanitizers INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(project_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Outputs of every target side by side, so tests and tools find the DLLs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Windows outputs carry the C and C++ runtimes inside them: task libraries are
# loaded into foreign processes, and tests and tools run in a bare Wine prefix.
add_library(static_runtime INTERFACE)
if(WIN32)
  target_link_options(static_runtime INTERFACE -static -static-libgcc -static-libstdc++)
  link_libraries(static_runtime)
  # ASLR and DEP stated by the build, not left to the linker's defaults (older
  # binutils had neither on, and a tool change could drop them unnoticed):
  # scripts/check-hardening.py checks every module for them.
  add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
endif()

include(DeliverySize)
