# System libraries that are not among the system's known libraries (which
# Windows always takes from the system folder) are loaded at their first
# call: each is linked through a delay-load import library (made by dlltool
# from cmake/DelayImports/<name>.def, the functions the programs call), and
# its ordinary import library follows for any function the list lacks (so a
# function missing from a list shows as an ordinary import again: keep the
# lists whole). The deliverables load them from the system folder only
# (Platform/DelayedImports.h).
#
# tavro_delay_import(<name>) makes the target delay_<name>.
set(TAVRO_DELAY_DEFS ${CMAKE_CURRENT_LIST_DIR}/DelayImports)
find_program(TAVRO_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)

function(tavro_delay_import name)
  set(def ${TAVRO_DELAY_DEFS}/${name}.def)
  set(library ${CMAKE_BINARY_DIR}/delay-imports/lib${name}-delay.a)
  add_custom_command(
    OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delay-imports
    COMMAND ${TAVRO_DLLTOOL} --input-def ${def} --dllname ${name}.dll --output-delaylib ${library}
    DEPENDS ${def}
    COMMENT "Delay-load import library of ${name}.dll")
  add_custom_target(delay_${name}_library DEPENDS ${library})
  add_library(delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(delay_${name} PROPERTIES IMPORTED_LOCATION ${library} INTERFACE_LINK_LIBRARIES ${name})
  add_dependencies(delay_${name} delay_${name}_library)
endfunction()

foreach(name wintrust crypt32 iphlpapi bcrypt ws2_32 wininet comctl32 gdiplus winmm)
  tavro_delay_import(${name})
endforeach()
