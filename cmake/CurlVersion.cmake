# The libcurl the transport is written for. It relies on what libcurl 7.88
# does: its CURLOPT_PROTOCOLS_STR (7.85) and header API (7.84), the way it
# ends an exchange the server did not process (the only ones sent again),
# and its HTTP/2 losing exchanges run side by side, which is why a batch
# runs them over HTTP/1.1 with the transport's own stall check.
#
# Included from the top-level CMakeLists.txt with the version found; also
# runs alone: cmake -DFLOCKSCOPE_CURL_VERSION=8.5.0 -P cmake/CurlVersion.cmake

set(FLOCKSCOPE_CURL_TESTED 7.88)

function(flockscope_check_curl_version version)
  if(version STREQUAL "")
    message(FATAL_ERROR "the version of libcurl is unknown; the transport needs ${FLOCKSCOPE_CURL_TESTED}")
  endif()
  if(version VERSION_LESS ${FLOCKSCOPE_CURL_TESTED})
    message(FATAL_ERROR "libcurl ${version} is older than ${FLOCKSCOPE_CURL_TESTED}, which the "
      "transport needs (CURLOPT_PROTOCOLS_STR, the header API, the endings of exchanges the "
      "server did not process); install libcurl4-openssl-dev ${FLOCKSCOPE_CURL_TESTED} or newer")
  endif()
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor "${version}")
  if(NOT major_minor VERSION_EQUAL ${FLOCKSCOPE_CURL_TESTED})
    message(WARNING "libcurl ${version} is newer than ${FLOCKSCOPE_CURL_TESTED}, which the "
      "transport was checked against. What a newer one changes: the endings of an exchange "
      "the server did not process (a refused HTTP/2 stream, a connection closed by GOAWAY) "
      "may be reported differently, so that such a request fails instead of being sent "
      "again, or one the server did process is sent again; its HTTP/2 may no longer lose "
      "exchanges run side by side, which batches avoid by using HTTP/1.1 (TransportSettings::"
      "http2); its own low-speed check stays unused, the transport's stall and duration "
      "limits apply whatever it does. Run the end-to-end suites (e2e_http2, e2e_concurrent, "
      "e2e_batch) before relying on this build.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  flockscope_check_curl_version("${FLOCKSCOPE_CURL_VERSION}")
endif()
