# Installs the build into a fresh prefix and runs one scenario with the installed qvhost,
# with none of the variables that point qvhost at the build tree: the installed program must
# find the installed module, providers and data on its own.
#   cmake -DBUILD=<build> -DPREFIX=<tmp> -DSCENARIO=<file.json> -P InstallAndRun.cmake
foreach(v BUILD PREFIX SCENARIO)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=QV_MODULE_DIR --unset=QV_HOST_DATA --unset=QV_PROVIDER_PATH
          --unset=LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen
          ${PREFIX}/bin/qvhost run ${SCENARIO} --out ${PREFIX}/run/transcript.json
  WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed qvhost run exited ${rc}\n${out}\n${err}")
endif()

# The scenario ran the installed module, not the one in the build tree.
file(READ ${PREFIX}/run/transcript.json transcript)
string(JSON module GET "${transcript}" module)
file(REAL_PATH ${PREFIX} prefix)
string(FIND "${module}" "${prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the installed qvhost loaded ${module}, not a module under ${prefix}")
endif()
message(STATUS "installed qvhost ran ${SCENARIO} with ${module}")
