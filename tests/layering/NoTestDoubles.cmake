# cmake -DNM=<nm> -P NoTestDoubles.cmake -- LIBRARY...
# Fails when any of the libraries defines or uses a name that test doubles have (Fake...,
# Stub..., Mock...): those live with the tests, never in what the program links.
set(libraries "")
set(listed FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(listed)
    list(APPEND libraries "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(listed TRUE)
  endif()
endforeach()

if(NOT libraries)
  message(FATAL_ERROR "no library given to look into")
endif()

foreach(library ${libraries})
  execute_process(COMMAND ${NM} -C ${library}
                  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${library}: ${errors}")
  endif()
  string(REGEX MATCHALL "[A-Za-z0-9_]*(Fake|Stub|Mock)[A-Z][A-Za-z0-9_]*" found "${symbols}")
  if(found)
    list(REMOVE_DUPLICATES found)
    list(JOIN found ", " names)
    string(APPEND doubles "\n  ${library}: ${names}")
  endif()
endforeach()

if(doubles)
  message(FATAL_ERROR "test doubles in product libraries:${doubles}")
endif()
list(LENGTH libraries count)
message(STATUS "no test double in the ${count} product libraries")
