# The optional signing step of the delivery. Every deliverable is signed as
# soon as it is linked, so uninstall.exe is signed before Harrowby takes it
# in as its resource. Off unless one of these is given to the configure:
#   -DPROJECT_SIGN_CERT=cert.pem -DPROJECT_SIGN_KEY=key.pem
#        [-DPROJECT_SIGN_TIMESTAMP_URL=http://...]   signs with osslsigncode
#   -DPROJECT_SIGN_COMMAND="tool;arg;..."            any command that signs the
#        file whose path it gets as its last argument, in place
set(PROJECT_SIGN_COMMAND "" CACHE STRING "Command that signs a deliverable in place; the file's path is appended")
set(PROJECT_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM) for osslsigncode")
set(PROJECT_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) of the code-signing certificate")
set(PROJECT_SIGN_TIMESTAMP_URL "" CACHE STRING "Time-stamping server for osslsigncode (none: no time stamp)")

set(sign_command "")
if(PROJECT_SIGN_COMMAND)
  set(sign_command ${PROJECT_SIGN_COMMAND})
elseif(PROJECT_SIGN_CERT OR PROJECT_SIGN_KEY)
  foreach(file PROJECT_SIGN_CERT PROJECT_SIGN_KEY)
    if(NOT IS_ABSOLUTE "${${file}}" OR NOT EXISTS "${${file}}")
      message(FATAL_ERROR "${file} must name an existing file by its full path: '${${file}}'")
    endif()
  endforeach()
  set(sign_command ${CMAKE_SOURCE_DIR}/scripts/sign.sh ${PROJECT_SIGN_CERT} ${PROJECT_SIGN_KEY})
  if(PROJECT_SIGN_TIMESTAMP_URL)
    list(APPEND sign_command --timestamp ${PROJECT_SIGN_TIMESTAMP_URL})
  endif()
endif()
if(sign_command)
  message(STATUS "Deliverables are signed after linking: ${sign_command}")
endif()
# Only the configure that names them signs: a key named once must not go on
# signing the builds of a tree whose later configure no longer names it, so
# the four are taken out of the cache again (the build files made here keep
# the signing step until the next configure).
foreach(variable PROJECT_SIGN_COMMAND PROJECT_SIGN_CERT PROJECT_SIGN_KEY PROJECT_SIGN_TIMESTAMP_URL)
  unset(${variable} CACHE)
endforeach()

# sign_after_build(<target>): signs the target's file as the last step of its build.
function(sign_after_build target)
  if(NOT sign_command)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${sign_command} $<TARGET_FILE:${target}>
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()
