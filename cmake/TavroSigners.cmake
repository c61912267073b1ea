# The signers whose code the deliverables accept: pairs of a certificate
# thumbprint (SHA-256 of the certificate's DER form, 64 hexadecimal digits,
# optionally in ':'-separated pairs) and the certificate's name, each with
# what it may sign:
#   publisher  the launcher's self-update, the loading-screen library, engine
#              modules, the plug-in setup
#   hall       the game hall's messaging library and its program
#   companion  libraries that an engine package carries beside the engine
#              module (the publisher's own pass as well)
# The publisher's signer comes from TAVRO_PUBLISHER_NAME and
# TAVRO_PUBLISHER_THUMBPRINTS; every other one is an entry of TAVRO_SIGNERS:
# "<roles>|<thumbprint>|<name>", roles separated by ',', entries by ';'.
# A development build also accepts its own test signers, made once in the
# build folder: the publisher's (with the publisher's name), a hall maker's
# and an engine vendor's, with which the tests sign their fixtures. A release
# turns TAVRO_TEST_SIGNER off and names the real thumbprints (README.md,
# "Release build").
set(TAVRO_PUBLISHER_NAME "" CACHE STRING
    "The name of the publisher's signing certificate (with TAVRO_PUBLISHER_THUMBPRINTS)")
set(TAVRO_PUBLISHER_THUMBPRINTS "" CACHE STRING
    "SHA-256 thumbprints of the publisher's signing certificates, ';'-separated")
set(TAVRO_SIGNERS "" CACHE STRING
    "More accepted signers: '<roles>|<thumbprint>|<name>' entries, ';'-separated; roles among publisher, hall, companion, ','-separated")
option(TAVRO_TEST_SIGNER "Accept the build's own test signers (never in a release)" ON)

set(TAVRO_SIGNER_ROLES publisher hall companion)

# tavro_signer_entry(<out> <roles> <thumbprint> <name>): the entry in its
# plain form, "<roles>|<64 lower-case digits>|<name>"; a malformed one stops
# the configure with a message that names it.
function(tavro_signer_entry out roles thumbprint name)
  string(REPLACE ":" "" plain "${thumbprint}")
  string(STRIP "${plain}" plain)
  string(TOLOWER "${plain}" plain)
  string(LENGTH "${plain}" length)
  if(NOT length EQUAL 64 OR NOT plain MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "Signer '${name}': '${thumbprint}' is not a SHA-256 thumbprint (64 hexadecimal digits)")
  endif()
  string(STRIP "${name}" name)
  if(name STREQUAL "")
    message(FATAL_ERROR "Signer ${plain}: the certificate's name is missing")
  endif()
  string(REPLACE "," ";" role_list "${roles}")
  if(role_list STREQUAL "")
    message(FATAL_ERROR "Signer '${name}': no role (one or more of ${TAVRO_SIGNER_ROLES})")
  endif()
  foreach(role ${role_list})
    string(STRIP "${role}" role)
    if(NOT role IN_LIST TAVRO_SIGNER_ROLES)
      message(FATAL_ERROR "Signer '${name}': unknown role '${role}' (roles: ${TAVRO_SIGNER_ROLES})")
    endif()
  endforeach()
  string(REPLACE " " "" roles "${roles}")
  set(${out} "${roles}|${plain}|${name}" PARENT_SCOPE)
endfunction()

# tavro_test_certificate(<folder> <common name>): <folder>/cert.pem and
# key.pem, made once (again when the name changed); sets <folder>'s
# thumbprint in TAVRO_TEST_THUMBPRINT.
function(tavro_test_certificate folder name)
  set(made_for "")
  if(EXISTS ${folder}/name.txt)
    file(READ ${folder}/name.txt made_for)
  endif()
  if(NOT EXISTS ${folder}/cert.pem OR NOT EXISTS ${folder}/key.pem OR NOT made_for STREQUAL name)
    file(MAKE_DIRECTORY ${folder})
    execute_process(
      COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=${name}/O=Tavro Tests"
              -keyout ${folder}/key.pem -out ${folder}/cert.pem
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "openssl could not make the test certificate of '${name}'")
    endif()
    file(WRITE ${folder}/name.txt "${name}")
  endif()
  execute_process(COMMAND openssl x509 -in ${folder}/cert.pem -outform DER -out ${folder}/cert.der
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl could not read the test certificate of '${name}'")
  endif()
  file(SHA256 ${folder}/cert.der thumbprint)
  set(TAVRO_TEST_THUMBPRINT ${thumbprint} PARENT_SCOPE)
endfunction()

# A thumbprint is accepted only with the name of its certificate: paired with
# any other name it would refuse the publisher's own code.
string(STRIP "${TAVRO_PUBLISHER_NAME}" publisher_name)
if(NOT "${TAVRO_PUBLISHER_THUMBPRINTS}" STREQUAL "" AND publisher_name STREQUAL "")
  message(FATAL_ERROR
    "TAVRO_PUBLISHER_THUMBPRINTS is set without TAVRO_PUBLISHER_NAME: set TAVRO_PUBLISHER_NAME to the name of "
    "the publisher's signing certificate, exactly as Windows shows it (see README.md, \"Release build\").")
endif()
# The test signers' publisher certificate has the publisher's name, or a name
# of its own in a build that names no publisher.
if(publisher_name STREQUAL "")
  set(publisher_name "Tavro3D Publisher")
endif()

set(TAVRO_SIGNER_ENTRIES "")
foreach(thumbprint ${TAVRO_PUBLISHER_THUMBPRINTS})
  tavro_signer_entry(entry publisher "${thumbprint}" "${publisher_name}")
  list(APPEND TAVRO_SIGNER_ENTRIES "${entry}")
endforeach()
foreach(item ${TAVRO_SIGNERS})
  string(FIND "${item}" "|" first)
  if(first LESS 0)
    message(FATAL_ERROR "TAVRO_SIGNERS entry '${item}' is not '<roles>|<thumbprint>|<name>'")
  endif()
  string(SUBSTRING "${item}" 0 ${first} roles)
  math(EXPR rest_at "${first} + 1")
  string(SUBSTRING "${item}" ${rest_at} -1 rest)
  string(FIND "${rest}" "|" second)
  if(second LESS 0)
    message(FATAL_ERROR "TAVRO_SIGNERS entry '${item}' is not '<roles>|<thumbprint>|<name>'")
  endif()
  string(SUBSTRING "${rest}" 0 ${second} thumbprint)
  math(EXPR name_at "${second} + 1")
  string(SUBSTRING "${rest}" ${name_at} -1 name)
  tavro_signer_entry(entry "${roles}" "${thumbprint}" "${name}")
  list(APPEND TAVRO_SIGNER_ENTRIES "${entry}")
endforeach()

if(TAVRO_TEST_SIGNER)
  set(signer_dir ${CMAKE_BINARY_DIR}/test-signer)
  tavro_test_certificate(${signer_dir} "${publisher_name}")
  set(TAVRO_TEST_SIGNER_CERT ${signer_dir}/cert.pem)
  set(TAVRO_TEST_SIGNER_KEY ${signer_dir}/key.pem)
  set(TAVRO_TEST_SIGNER_THUMBPRINT ${TAVRO_TEST_THUMBPRINT})
  tavro_signer_entry(entry publisher ${TAVRO_TEST_THUMBPRINT} "${publisher_name}")
  list(APPEND TAVRO_SIGNER_ENTRIES "${entry}")
  # The hall maker's and an engine vendor's signers of the tests.
  tavro_test_certificate(${signer_dir}/hall "Tavro Test Hall Maker")
  set(TAVRO_TEST_HALL_CERT ${signer_dir}/hall/cert.pem)
  set(TAVRO_TEST_HALL_KEY ${signer_dir}/hall/key.pem)
  tavro_signer_entry(entry hall ${TAVRO_TEST_THUMBPRINT} "Tavro Test Hall Maker")
  list(APPEND TAVRO_SIGNER_ENTRIES "${entry}")
  tavro_test_certificate(${signer_dir}/vendor "Tavro Test Vendor")
  set(TAVRO_TEST_VENDOR_CERT ${signer_dir}/vendor/cert.pem)
  set(TAVRO_TEST_VENDOR_KEY ${signer_dir}/vendor/key.pem)
  tavro_signer_entry(entry companion ${TAVRO_TEST_THUMBPRINT} "Tavro Test Vendor")
  list(APPEND TAVRO_SIGNER_ENTRIES "${entry}")
  message(STATUS "Accepting the test signers ${TAVRO_TEST_SIGNER_THUMBPRINT} and the tests' hall maker and vendor (not for release)")
endif()

set(has_publisher FALSE)
foreach(entry ${TAVRO_SIGNER_ENTRIES})
  if(entry MATCHES "^[^|]*publisher[^|]*\\|")
    set(has_publisher TRUE)
  endif()
endforeach()
if(NOT has_publisher)
  message(FATAL_ERROR
    "No publisher signer: a build with TAVRO_TEST_SIGNER=OFF accepts only the certificates it names. "
    "Set TAVRO_PUBLISHER_THUMBPRINTS to the SHA-256 thumbprint of the publisher's signing certificate "
    "(see README.md, \"Release build\").")
endif()

# The list as the sources read it (Platform/SignerList.h): one entry a line,
# in a generated header of a wide text.
set(signer_text "")
foreach(entry ${TAVRO_SIGNER_ENTRIES})
  string(REPLACE "\\" "\\\\" entry "${entry}")
  string(REPLACE "\"" "\\\"" entry "${entry}")
  string(APPEND signer_text "    L\"${entry}\\n\" \\\n")
endforeach()
set(TAVRO_SIGNER_LIST_HEADER ${CMAKE_BINARY_DIR}/generated/BuildSigners.h)
file(CONFIGURE OUTPUT ${TAVRO_SIGNER_LIST_HEADER} CONTENT
"// Generated by cmake/TavroSigners.cmake: the build's accepted signers.
#pragma once
#define TAVRO_BUILD_SIGNERS \\
${signer_text}    L\"\"
" @ONLY)
