# Built-in Ed25519 public keys are checked when the build is configured: a key that is blank, mistyped
# or not a usable curve point would make every signed document fail its check, silently, at run time.
# Needs the imported target PkgConfig::SODIUM.

set(_ORV_POINT_CHECK_SOURCE "${CMAKE_CURRENT_LIST_DIR}/ed25519_point_check.c")

# Sets <out> to what is wrong with <key> (already trimmed), or to "" when it is a usable key.
function(orv_ed25519_key_problem key out)
  if(NOT key MATCHES "^[0-9a-fA-F]+$")
    set(${out} "is not hexadecimal (64 hex digits expected)" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${key}" len)
  if(NOT len EQUAL 64)
    set(${out} "has ${len} hex digits, 64 expected" PARENT_SCOPE)
    return()
  endif()
  set(checker "${CMAKE_BINARY_DIR}/orv-checks/ed25519_point_check${CMAKE_EXECUTABLE_SUFFIX}")
  if(NOT EXISTS "${checker}")
    try_compile(built "${CMAKE_BINARY_DIR}/orv-checks/build"
      SOURCES "${_ORV_POINT_CHECK_SOURCE}"
      LINK_LIBRARIES PkgConfig::SODIUM
      OUTPUT_VARIABLE log
      COPY_FILE "${checker}")
    if(NOT built)
      message(FATAL_ERROR "the Ed25519 key check program did not build:\n${log}")
    endif()
  endif()
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${checker}" "${key}" RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    set(${out} "" PARENT_SCOPE)
  elseif(rc EQUAL 1)
    set(${out} "is not a valid Ed25519 public key (not a point of the prime-order group)" PARENT_SCOPE)
  else()
    set(${out} "could not be checked (the check program ended with ${rc})" PARENT_SCOPE)
  endif()
endfunction()

# Trims the value of <var> in the caller's scope and stops the configure step unless it is a usable key.
function(orv_require_ed25519_key var)
  string(STRIP "${${var}}" key)
  if(key STREQUAL "")
    message(FATAL_ERROR "${var} must not be blank: signature checks are never switched off")
  endif()
  orv_ed25519_key_problem("${key}" problem)
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "${var} ${problem}: ${key}")
  endif()
  set(${var} "${key}" PARENT_SCOPE)
endfunction()
