# Installs the control page's locked npm packages afresh into DEST, outside
# the source tree, so concurrent builds never share or clobber an install.
# Run as: cmake -DNPM=... -DSOURCE=<webui> -DDEST=<dir> -P NpmCi.cmake
foreach(var NPM SOURCE DEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "NpmCi.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${DEST}")

execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=warn
  WORKING_DIRECTORY "${DEST}"
  RESULT_VARIABLE result
  TIMEOUT 540)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${DEST} failed: ${result}")
endif()
