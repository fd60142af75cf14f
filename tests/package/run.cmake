# Installs the build at BUILD_DIR into WORK_DIR/prefix, then configures,
# builds and runs the consumer project against that prefix. Run by CTest
# with cmake -P; the compilers and flags are the build's own, so a
# sanitizer build links its consumer with the same runtime.

# Runs a command and stops the test with its output when it fails.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${line}\n${out}${err}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file include/vlfs.h include/vlfs_host.hpp)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

step(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -D CMAKE_BUILD_TYPE=${BUILD_TYPE}
  -D CMAKE_PREFIX_PATH=${prefix}
  -D CMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -D CMAKE_C_COMPILER=${C_COMPILER}
  -D CMAKE_CXX_COMPILER=${CXX_COMPILER}
  -D CMAKE_C_FLAGS=${C_FLAGS}
  -D CMAKE_CXX_FLAGS=${CXX_FLAGS}
  -D CMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}
  -D WITH_TOOL=${WITH_TOOL})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${WORK_DIR}/build/consumer_cxx)
step(${WORK_DIR}/build/consumer_c ${WORK_DIR}/build/hello.img)
if(WITH_TOOL)
  step(${WORK_DIR}/build/consumer_embedded)
endif()
