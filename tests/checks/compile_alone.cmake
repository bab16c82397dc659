# Compiles one header alone, syntax only, as the first thing a file in
# WORKDIR includes, with the include folders given, and checks the outcome:
#
#   cmake -DCOMPILER=<c++> -DHEADER=<as written after #include, or a path>
#         -DINCLUDES=<folder>|<folder>|... -DWORKDIR=<folder> -DEXPECT=<outcome>
#         [-DONLY_UNDER=<folder>] [-DEXISTS=<path>] -P compile_alone.cmake
#
#   EXPECT=compiles    it compiles, warnings being errors
#   EXPECT=not-found   it fails, and for the one reason that the header is not
#                      on the path: a layer reaching where it may not
#   ONLY_UNDER         include folders outside this one are dropped (the
#                      toolkit's, when only the public ones are meant)
#   EXISTS             the header's place in the tree: a case about a header
#                      that was renamed or moved fails instead of passing
#                      for the wrong reason

foreach(Required COMPILER HEADER WORKDIR EXPECT)
  if(NOT DEFINED ${Required})
    message(FATAL_ERROR "compile_alone.cmake: ${Required} is not set")
  endif()
endforeach()
if(DEFINED EXISTS AND NOT EXISTS "${EXISTS}")
  message(FATAL_ERROR "${EXISTS} is gone: this case no longer checks anything; point it at the header's new place")
endif()

string(REPLACE "|" ";" Folders "${INCLUDES}")
set(Flags)
foreach(Folder IN LISTS Folders)
  if(Folder STREQUAL "")
    continue()
  endif()
  if(DEFINED ONLY_UNDER)
    cmake_path(IS_PREFIX ONLY_UNDER "${Folder}" NORMALIZE Inside)
    if(NOT Inside)
      continue()
    endif()
  endif()
  list(APPEND Flags "-I${Folder}")
endforeach()

# -include rather than the header as the file compiled: a header compiled as
# the main file draws "#pragma once in main file", and an -include'd one is
# looked up first in the working folder, as a file there would look it up.
set(Command ${COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra -Wshadow -Werror ${Flags}
            -x c++ -include ${HEADER} /dev/null)
execute_process(COMMAND ${Command} WORKING_DIRECTORY ${WORKDIR}
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
list(JOIN Command " " Shown)

if(EXPECT STREQUAL "compiles")
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "${HEADER} does not compile alone:\n  ${Shown}\n${Output}")
  endif()
elseif(EXPECT STREQUAL "not-found")
  if(Result EQUAL 0)
    message(FATAL_ERROR "${HEADER} was reached from ${WORKDIR}, which the layering forbids:\n  ${Shown}")
  endif()
  get_filename_component(Name "${HEADER}" NAME)
  if(NOT Output MATCHES "${Name}: No such file or directory")
    message(FATAL_ERROR "${HEADER} failed to compile, but not for want of the header; the case proves nothing:\n  ${Shown}\n${Output}")
  endif()
else()
  message(FATAL_ERROR "compile_alone.cmake: EXPECT is compiles or not-found, not ${EXPECT}")
endif()
