# cmake -DWORDS=<regex> -DTABLE=<file> -P WindowedTests.cmake
# TABLE has a line per source of each test binary: the binary, the display its cases run on
# (private, the-test-commands or none) and the source. Fails when a binary with no display
# of its own has a source that makes an editor, a window or a browser (a match of WORDS).
file(STRINGS ${TABLE} rows)
set(windowed "")
set(unplaced "")
foreach(row ${rows})
  string(REPLACE " " ";" fields "${row}")
  list(GET fields 0 binary)
  list(GET fields 1 display)
  list(GET fields 2 source)
  file(READ ${source} text)
  string(REGEX MATCH "${WORDS}" word "${text}")
  if(NOT word)
    continue()
  endif()
  list(APPEND windowed ${binary})
  if(display STREQUAL "none")
    get_filename_component(name ${source} NAME)
    string(APPEND unplaced "\n  ${binary}: ${name} has ${word}")
  endif()
endforeach()

if(unplaced)
  message(FATAL_ERROR "test binaries that make editors or windows without a display of their own "
                      "(vornask_on_private_display):${unplaced}")
endif()
list(REMOVE_DUPLICATES windowed)
list(LENGTH windowed count)
message(STATUS "the ${count} test binaries that make editors or windows each run on a display of their own "
               "or on the test command's")
