# Imported targets for the libraries that scripts/setup cross-builds.

function(tavro_import name lib incdir)
  if(NOT EXISTS "${lib}")
    message(FATAL_ERROR "${lib} is missing: run scripts/setup first")
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${lib}"
                        INTERFACE_INCLUDE_DIRECTORIES "${incdir}")
endfunction()

# LuaJIT is built once per set of engine patches (scripts/luajit/*.patch) and
# kept under a folder named with their checksum; take the build that matches
# this checkout's patches, so that worktrees with other patches do not mix.
file(GLOB TAVRO_LUAJIT_PATCHES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../scripts/luajit/*.patch)
set(patch_text "")
foreach(patch ${TAVRO_LUAJIT_PATCHES})
  file(READ ${patch} text)
  string(APPEND patch_text "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
endforeach()
string(MD5 patch_sum "${patch_text}")
string(SUBSTRING ${patch_sum} 0 8 patch_sum)
file(GLOB luajit_dirs LIST_DIRECTORIES true "${TAVRO_DEPS}/luajit-*-${patch_sum}")
list(LENGTH luajit_dirs luajit_count)
if(luajit_count EQUAL 0)
  message(FATAL_ERROR "no LuaJIT build for the engine patches ${patch_sum} in ${TAVRO_DEPS}: run scripts/setup")
endif()
list(GET luajit_dirs -1 TAVRO_LUAJIT_DIR)
tavro_import(dep_luajit "${TAVRO_LUAJIT_DIR}/lib/libluajit.a" "${TAVRO_LUAJIT_DIR}/include")

tavro_import(dep_curl "${TAVRO_DEPS}/curl/lib/libcurl.a" "${TAVRO_DEPS}/curl/include")
set_property(TARGET dep_curl PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET dep_curl PROPERTY INTERFACE_LINK_LIBRARIES delay_ws2_32 delay_crypt32 delay_bcrypt)

# libpsl with the public suffix list built in.
tavro_import(dep_libpsl "${TAVRO_DEPS}/libpsl/lib/libpsl.a" "${TAVRO_DEPS}/libpsl/include")
set_property(TARGET dep_libpsl PROPERTY INTERFACE_COMPILE_DEFINITIONS PSL_STATIC)
set_property(TARGET dep_libpsl PROPERTY INTERFACE_LINK_LIBRARIES delay_ws2_32)

tavro_import(dep_gtest "${TAVRO_DEPS}/googletest/lib/libgtest.a" "${TAVRO_DEPS}/googletest/include")
tavro_import(dep_gmock "${TAVRO_DEPS}/googletest/lib/libgmock.a" "${TAVRO_DEPS}/googletest/include")

tavro_import(dep_benchmark "${TAVRO_DEPS}/benchmark/lib/libbenchmark.a" "${TAVRO_DEPS}/benchmark/include")
set_property(TARGET dep_benchmark PROPERTY INTERFACE_COMPILE_DEFINITIONS BENCHMARK_STATIC_DEFINE)
set_property(TARGET dep_benchmark PROPERTY INTERFACE_LINK_LIBRARIES shlwapi)

# zlib from Debian's mingw package.
add_library(dep_zlib INTERFACE)
target_link_libraries(dep_zlib INTERFACE /usr/x86_64-w64-mingw32/lib/libz.a)

# The LZMA SDK's C sources from Debian's lzma-dev, compiled into the build:
# the decoder, and the encoder with its single-threaded match finder
# (_7ZIP_ST: the encoder then needs neither LzFindMt nor Threads).
set(LZMA_SDK_DIR /usr/include/lzma CACHE PATH "LZMA SDK C sources")
if(NOT EXISTS "${LZMA_SDK_DIR}/LzmaDec.c")
  message(FATAL_ERROR "${LZMA_SDK_DIR}/LzmaDec.c is missing: install lzma-dev (scripts/setup)")
endif()
add_library(dep_lzma STATIC ${LZMA_SDK_DIR}/LzmaDec.c ${LZMA_SDK_DIR}/LzmaEnc.c ${LZMA_SDK_DIR}/LzFind.c)
target_include_directories(dep_lzma SYSTEM PUBLIC ${LZMA_SDK_DIR})
target_compile_definitions(dep_lzma PUBLIC _7ZIP_ST)
target_compile_options(dep_lzma PRIVATE -w)
