# Compiles one Objective-C++ file against GNUstep's AppKit, syntax only.
# cmake -D COMPILER=<g++ with Objective-C++> -D SOURCE=<file.mm> -D INCLUDE_DIR=<dir> -P appkit-syntax-check.cmake
# Never passes silently: without GNUstep the check fails.
find_program(gnustep_config gnustep-config)
if(NOT gnustep_config)
  message(FATAL_ERROR "gnustep-config was not found (Debian packages gobjc++ and libgnustep-gui-dev)")
endif()
if(NOT COMPILER)
  message(FATAL_ERROR "no GNU C++ compiler for Objective-C++ was found")
endif()
execute_process(COMMAND "${gnustep_config}" --objc-flags
  OUTPUT_VARIABLE objc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gnustep-config --objc-flags failed (${rc})")
endif()
separate_arguments(objc_flags UNIX_COMMAND "${objc_flags}")
# No dependency files; GNUstep's headers are system headers, so a warning
# (a message the class does not answer, say) is about this file and fails it.
set(flags)
foreach(flag IN LISTS objc_flags)
  if(flag STREQUAL "-MMD" OR flag STREQUAL "-MP")
    continue()
  elseif(flag MATCHES "^-I(.+)$")
    list(APPEND flags -isystem "${CMAKE_MATCH_1}")
  else()
    list(APPEND flags "${flag}")
  endif()
endforeach()
execute_process(
  COMMAND "${COMPILER}" -x objective-c++ -std=c++23 ${flags} -Wextra -Werror -fsyntax-only -I "${INCLUDE_DIR}" "${SOURCE}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile against GNUstep's AppKit")
endif()
