# What a Windows program of the project says about itself, in its file:
#
#   velm_win32_program(TARGET DESCRIPTION TEXT [GUI])
#
# - a version resource (the project's version, Japanese strings);
# - an application manifest: run as the invoking user, the Windows versions
#   it was made for (7 and later); with GUI also the common controls 6 and
#   no awareness of the display's DPI, so that the system scales windows laid
#   out in pixels at 96 dpi;
# - the Windows version it needs in its header (6.1, Windows 7: the engine
#   calls FindFirstFileExW with FindExInfoBasic), large-address-aware, and
#   stripped of symbols in a release build.
function(velm_win32_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI" "DESCRIPTION" "")
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/win32)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_program)
  set(VELM_NAME ${target})
  set(VELM_DESCRIPTION ${arg_DESCRIPTION})
  if(arg_GUI)
    file(READ ${dir}/gui.manifest.part VELM_MANIFEST_GUI)
  else()
    set(VELM_MANIFEST_GUI "")
  endif()
  set(VELM_MANIFEST ${out}.manifest)
  configure_file(${dir}/program.manifest.in ${out}.manifest @ONLY)
  configure_file(${dir}/program.rc.in ${out}.rc @ONLY)
  target_sources(${target} PRIVATE ${out}.rc)
  set_property(SOURCE ${out}.rc TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
               ${out}.manifest)
  target_link_options(${target} PRIVATE
    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
    -Wl,--major-os-version,6 -Wl,--minor-os-version,1
    -Wl,--large-address-aware
    $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
