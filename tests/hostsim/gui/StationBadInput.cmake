# `qvhost gui` with what keeps it from starting: each case ends at once with its message
# and a non-zero exit, never waiting for a person.
#   cmake -DQVHOST=<qvhost> -DOUT=<folder> -P StationBadInput.cmake
foreach(v QVHOST OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/corrupt)
file(WRITE ${OUT}/corrupt/hospital.db "这不是数据库，而是上次运行留下的半个文件。这不是数据库，而是上次运行留下的半个文件。")
file(WRITE ${OUT}/script.json "{\"user\": [{\"do\": \"jump\"}]}")

# One case: the environment (cmake -E env arguments), the arguments after `gui`, the exit
# code and a part of the message.
function(expect name)
  cmake_parse_arguments(C "" "EXIT;SAYS" "ENV;ARGS" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${C_ENV} ${QVHOST} gui ${C_ARGS}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc STREQUAL C_EXIT)
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${C_EXIT}\n${out}\n${err}")
  endif()
  string(FIND "${err}" "${C_SAYS}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: the message does not say \"${C_SAYS}\":\n${err}")
  endif()
  message(STATUS "${name}: exit ${rc}: ${err}")
endfunction()

expect("no display" ENV --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
       ARGS --work ${OUT}/w1 EXIT 3 SAYS "没有可用的显示器")
expect("a display that is not there" ENV QT_QPA_PLATFORM=xcb DISPLAY=:4711
       ARGS --work ${OUT}/w2 EXIT 3 SAYS "无法打开显示器")
expect("module missing" ENV QT_QPA_PLATFORM=offscreen
       ARGS --work ${OUT}/w3 --module ${OUT}/no/such/module.so EXIT 3 SAYS "找不到插件模块")
expect("database unreadable" ENV QT_QPA_PLATFORM=offscreen
       ARGS --work ${OUT}/corrupt EXIT 3 SAYS "演示数据库无法读取")
expect("script malformed" ENV QT_QPA_PLATFORM=offscreen
       ARGS --work ${OUT}/w4 --script ${OUT}/script.json EXIT 2 SAYS "script.json")
