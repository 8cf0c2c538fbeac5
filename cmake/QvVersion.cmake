# Version blocks of the project's modules.
set(QV_VERSION_BLOCK_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/QvVersionBlock.c.in)

# qv_embed_version(target [VERSION text] [TRANSLATION pair])
# Writes the module's version block (ELF section ".qvversion") into the target's file:
# translation pair 080404B0 and FileVersion = the project version unless given. The facade
# reads it back from the file (TQvApplication::GetModuleVersion).
function(qv_embed_version target)
  cmake_parse_arguments(ARG "" "VERSION;TRANSLATION" "" ${ARGN})
  if(NOT DEFINED ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT ARG_TRANSLATION)
    set(ARG_TRANSLATION 080404B0)
  endif()
  string(REPLACE "\\" "\\\\" ARG_VERSION "${ARG_VERSION}")
  string(REPLACE "\"" "\\\"" ARG_VERSION "${ARG_VERSION}")
  set(QV_VERSION_TEXT "${ARG_VERSION}")
  set(QV_VERSION_TRANSLATION "${ARG_TRANSLATION}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_qvversion.c)
  configure_file(${QV_VERSION_BLOCK_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
