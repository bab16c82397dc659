# The installed control, used the way another program would use it: the
# build is installed into a prefix of its own, the program in tests/consumer
# is copied to a folder outside the source tree, configured and built there
# against the package alone, and run on a small table.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCONSUMER=<tests/consumer>
#         -DSQLITE3=<sqlite3 shell> -DGENERATOR=... -DMAKE_PROGRAM=...
#         -DCXX_COMPILER=... -DBUILD_TYPE=... [-DQt6_DIR=...]
#         [-DEXTRA_FLAGS=<flags the libraries need from whoever links them>]
#         -P consumer.cmake
#
# The work folder is removed when all went well, kept (and named) otherwise.

foreach(Required BUILD_DIR SOURCE_DIR CONSUMER SQLITE3 GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${Required})
    message(FATAL_ERROR "consumer.cmake: ${Required} is not set")
  endif()
endforeach()

set(Temp "$ENV{TMPDIR}")
if(Temp STREQUAL "")
  set(Temp /tmp)
endif()
string(RANDOM LENGTH 12 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 Tag)
set(Work ${Temp}/brackenfold-consumer-${Tag})
cmake_path(IS_PREFIX SOURCE_DIR "${Work}" NORMALIZE Inside)
if(Inside)
  message(FATAL_ERROR "the work folder ${Work} lies inside the source tree; set TMPDIR elsewhere")
endif()
file(MAKE_DIRECTORY ${Work})

function(step What)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "${What} failed (${Result}); the work folder ${Work} is kept:\n${Output}")
  endif()
  set(Output "${Output}" PARENT_SCOPE)
endfunction()

step("Installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${Work}/prefix)

file(COPY ${CONSUMER}/ DESTINATION ${Work}/source)
set(Configure ${CMAKE_COMMAND} -S ${Work}/source -B ${Work}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${Work}/prefix
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
foreach(Passed MAKE_PROGRAM:CMAKE_MAKE_PROGRAM BUILD_TYPE:CMAKE_BUILD_TYPE Qt6_DIR:Qt6_DIR)
  string(REPLACE ":" ";" Pair ${Passed})
  list(GET Pair 0 From)
  list(GET Pair 1 To)
  if(DEFINED ${From} AND NOT "${${From}}" STREQUAL "")
    list(APPEND Configure -D${To}=${${From}})
  endif()
endforeach()
if(DEFINED EXTRA_FLAGS AND NOT EXTRA_FLAGS STREQUAL "")
  list(APPEND Configure "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
endif()
step("Configuring the consumer" ${Configure})
step("Building the consumer" ${CMAKE_COMMAND} --build ${Work}/build)

# The package found must be the installed one, and nothing of the source or
# build tree may have reached the consumer's build.
file(STRINGS ${Work}/build/CMakeCache.txt Found REGEX "^Brackenfold_DIR:")
if(NOT Found MATCHES "=${Work}/prefix/")
  message(FATAL_ERROR "the consumer found the package elsewhere: ${Found}; the work folder ${Work} is kept")
endif()
file(GLOB_RECURSE Rules ${Work}/build/build.ninja ${Work}/build/compile_commands.json
     ${Work}/build/CMakeFiles/consumer.dir/*.make ${Work}/build/CMakeFiles/consumer.dir/link.txt)
foreach(File IN LISTS Rules)
  file(READ ${File} Text)
  foreach(Tree ${SOURCE_DIR} ${BUILD_DIR})
    string(FIND "${Text}" "${Tree}" At)
    if(NOT At EQUAL -1)
      message(FATAL_ERROR "the consumer's ${File} names ${Tree}; the work folder ${Work} is kept")
    endif()
  endforeach()
endforeach()

file(WRITE ${Work}/notes.sql [[
CREATE TABLE "Notes" ("Id" INTEGER, "ParentId" INTEGER, "IsFolder" BOOLEAN, "Title" VARCHAR(255));
INSERT INTO "Notes" VALUES (1, 0, 1, 'Letters');
INSERT INTO "Notes" VALUES (2, 1, 0, 'To Bob');
INSERT INTO "Notes" VALUES (3, 0, 0, 'shopping');
INSERT INTO "Notes" VALUES (4, 1, 0, 'To Anna');
]])
step("Making the table" ${SQLITE3} ${Work}/notes.db ".read ${Work}/notes.sql")
# What the toolkit says on the error stream is its own business.
execute_process(COMMAND ${Work}/build/consumer ${Work}/notes.db
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Errors)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the consumer failed (${Result}); the work folder ${Work} is kept:\n${Output}${Errors}")
endif()
set(Expected "Notes\n  shopping\n  Letters\n    To Anna\n    To Bob\nnodes: 5\n")
if(NOT Output STREQUAL Expected)
  message(FATAL_ERROR "the consumer printed\n${Output}where this was expected\n${Expected}the work folder ${Work} is kept")
endif()

file(REMOVE_RECURSE ${Work})
