# The signers whose code both deliverables accept: the publisher's name and
# the thumbprints of its signing certificates (SHA-256 of the certificate's
# DER form, 64 hexadecimal digits). A development build also accepts its own
# test signer: a certificate with the publisher's name, made once in the
# build folder, with which the tests and the demo sign their fixtures.
# Release builds turn TAVRO_TEST_SIGNER off and name the real thumbprints.
set(TAVRO_PUBLISHER_NAME "Tavro3D Publisher" CACHE STRING
    "The signer name that engine modules and downloaded programs must carry")
set(TAVRO_PUBLISHER_THUMBPRINTS "" CACHE STRING
    "SHA-256 thumbprints of the publisher's signing certificates, ';'-separated")
option(TAVRO_TEST_SIGNER "Accept the build's own test signer (never in a release)" ON)

set(TAVRO_ACCEPTED_THUMBPRINTS ${TAVRO_PUBLISHER_THUMBPRINTS})
if(TAVRO_TEST_SIGNER)
  set(signer_dir ${CMAKE_BINARY_DIR}/test-signer)
  set(TAVRO_TEST_SIGNER_CERT ${signer_dir}/cert.pem)
  set(TAVRO_TEST_SIGNER_KEY ${signer_dir}/key.pem)
  set(made_for "")
  if(EXISTS ${signer_dir}/name.txt)
    file(READ ${signer_dir}/name.txt made_for)
  endif()
  if(NOT EXISTS ${TAVRO_TEST_SIGNER_CERT} OR NOT EXISTS ${TAVRO_TEST_SIGNER_KEY}
     OR NOT made_for STREQUAL TAVRO_PUBLISHER_NAME)
    file(MAKE_DIRECTORY ${signer_dir})
    execute_process(
      COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650
              -subj "/CN=${TAVRO_PUBLISHER_NAME}/O=Tavro Tests"
              -keyout ${TAVRO_TEST_SIGNER_KEY} -out ${TAVRO_TEST_SIGNER_CERT}
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "openssl could not make the test signer's certificate")
    endif()
    file(WRITE ${signer_dir}/name.txt "${TAVRO_PUBLISHER_NAME}")
  endif()
  execute_process(COMMAND openssl x509 -in ${TAVRO_TEST_SIGNER_CERT} -outform DER -out ${signer_dir}/cert.der
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl could not read the test signer's certificate")
  endif()
  file(SHA256 ${signer_dir}/cert.der TAVRO_TEST_SIGNER_THUMBPRINT)
  list(APPEND TAVRO_ACCEPTED_THUMBPRINTS ${TAVRO_TEST_SIGNER_THUMBPRINT})
  message(STATUS "Accepting the test signer ${TAVRO_TEST_SIGNER_THUMBPRINT} (not for release)")
endif()
# One text for the sources: the thumbprints separated by ",".
string(REPLACE ";" "," TAVRO_ACCEPTED_THUMBPRINT_TEXT "${TAVRO_ACCEPTED_THUMBPRINTS}")
