# Fails when a program or library imports, the ordinary way, a library that
# is not one of the system's known libraries (which Windows always takes
# from the system folder): any other is found first in the program's own
# folder, where anyone who can write there could plant one. Those are linked
# with delayed loading (cmake/DelayImports.cmake). Fails too when it imports
# a function of the loader update that Windows 7 may lack (the image would
# not load there): those are looked up at run time.
#   cmake -DOBJDUMP=<objdump> -DIMAGE=<file> -P CheckImports.cmake
cmake_minimum_required(VERSION 3.20)
set(known advapi32 comdlg32 gdi32 imagehlp imm32 kernel32 msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4
    sechost setupapi shell32 shlwapi user32 usp10 wldap32 ws2_32 wininet urlmon iertutil)
execute_process(COMMAND ${OBJDUMP} -p ${IMAGE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${IMAGE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "no imports found in ${IMAGE}")
endif()
set(unknown "")
foreach(line ${names})
  string(REGEX REPLACE "DLL Name: ([^ ]+)\\.[dD][lL][lL].*" "\\1" name "${line}")
  string(TOLOWER "${name}" name)
  if(NOT name IN_LIST known)
    list(APPEND unknown ${name})
  endif()
endforeach()
string(REGEX MATCHALL "SetDefaultDllDirectories|AddDllDirectory|RemoveDllDirectory" late "${dump}")
if(late)
  message(FATAL_ERROR "${IMAGE} imports functions that Windows 7 without its loader update lacks: ${late}")
endif()
if(unknown)
  message(FATAL_ERROR "${IMAGE} imports libraries that are not known system libraries: ${unknown}")
endif()
message(STATUS "${IMAGE}: only known system libraries are ordinary imports, and no loader-update function")
