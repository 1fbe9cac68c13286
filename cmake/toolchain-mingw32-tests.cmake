set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_PREFIX i686-w64-mingw32)
# The 32-bit test programs: posix threads for std::thread, as in win64. The
# modules they test are the delivery build's own files (PROJECT_DELIVERY_DIR).
set(MINGW_THREAD_MODEL posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
