# Starts `qvhost gui` on a fresh folder under Xvfb (its X platform, a real display server)
# and lets the script click through it; the station exits 0 only when every scripted step
# was met and none was left. Then checks that a screenshot of every kind of window is there.
#   cmake -DQVHOST=<qvhost> -DSCRIPT=<script.json> -DOUT=<folder> -P StationUnderXvfb.cmake
foreach(v QVHOST SCRIPT OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT})

find_program(XVFB_RUN xvfb-run)
set(station ${QVHOST} gui --work ${OUT}/work --script ${SCRIPT} --shots ${OUT}/shots)
if(XVFB_RUN)
  set(command ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=xcb ${station})
elseif(DEFINED ENV{QV_REQUIRE_XVFB})
  message(FATAL_ERROR "xvfb-run is not installed (make deps installs xvfb)")
else()
  message(STATUS "xvfb-run is not installed: the station runs on the headless platform")
  set(command ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${station})
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qvhost gui exited ${rc}\n${out}\n${err}")
endif()

# The station before and after, the plug-in's confirmation, settlement window, remainder
# chooser and message, the scan-pay device and the insurance dialog.
foreach(window QvDoctorStation TMsgBoxEx TFrmClinicRateVAK QvScanPayDevice TMessageForm QvInsuranceDialog
               TFrmRateVak_YB)
  file(GLOB shots ${OUT}/shots/*-${window}.png)
  if(NOT shots)
    file(GLOB all RELATIVE ${OUT}/shots ${OUT}/shots/*)
    message(FATAL_ERROR "no screenshot of ${window}; there are: ${all}")
  endif()
  foreach(shot ${shots})
    file(SIZE ${shot} size)
    if(size LESS 1000)
      message(FATAL_ERROR "${shot} is only ${size} bytes")
    endif()
  endforeach()
endforeach()
message(STATUS "${out}screenshots in ${OUT}/shots")
