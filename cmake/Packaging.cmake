# Installed documentation and the Debian package.
#
# `cmake --install` puts the manual page (gzip -9n compressed), the
# machine-readable copyright file and the changelog next to the binary;
# `cpack -G DEB` in the build tree packs the same files into
# flockscope_<version>_<arch>.deb with dependencies computed from the binary.

set(FLOCKSCOPE_MAINTAINER "Flockscope developers <flockscope@example.org>")
find_program(FLOCKSCOPE_GZIP gzip REQUIRED)

# Compressed copies, without name or time stamp (reproducible): the manual
# page and the changelog.
set(flockscope_doc_dir ${PROJECT_BINARY_DIR}/doc)
set(flockscope_compressed)
foreach(doc IN ITEMS flockscope.1 changelog)
  add_custom_command(
    OUTPUT ${flockscope_doc_dir}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${doc} ${flockscope_doc_dir}/${doc}
    COMMAND ${FLOCKSCOPE_GZIP} -9nf ${flockscope_doc_dir}/${doc}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${doc}
    COMMENT "Compressing doc/${doc}"
    VERBATIM)
  list(APPEND flockscope_compressed ${flockscope_doc_dir}/${doc}.gz)
endforeach()
add_custom_target(flockscope_docs ALL DEPENDS ${flockscope_compressed})

# The changelog's newest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog starts with \"${changelog_head}\"; "
    "add an entry for ${PROJECT_NAME} ${PROJECT_VERSION} at its top")
endif()

# Copyright file in the Debian machine-readable format, its license text
# taken from LICENSE (continuation lines start with a space, an empty line
# becomes " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.+)$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the terms")
endif()
set(FLOCKSCOPE_COPYRIGHT ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
set(FLOCKSCOPE_LICENSE_TERMS " ${terms}")
configure_file(cmake/copyright.in ${flockscope_doc_dir}/copyright @ONLY)

install(FILES ${flockscope_doc_dir}/flockscope.1.gz DESTINATION share/man/man1)
install(FILES ${flockscope_doc_dir}/copyright ${flockscope_doc_dir}/changelog.gz
        DESTINATION share/doc/${PROJECT_NAME})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT ${FLOCKSCOPE_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "The Flockscope developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "terminal profiler of the public activity of Twitter accounts")
set(CPACK_PACKAGE_DESCRIPTION [=[
Flockscope profiles the recent public posts of one or more Twitter/X
accounts: word and hashtag frequencies, weekday and hour charts, posting
clients, the activity over the months, the kinds of posts (original,
replies, reposts, quotes), the accounts answered, mentioned and reposted,
the sites linked, the most liked posts, languages and content words, in a
chosen time zone and period.
.
It fetches the posts over OAuth-signed HTTPS from the v1.1 or v2 API, or
reads them without network from an account archive or statuses saved as
JSON Lines, and can keep them in a local SQLite store to report on
offline. Without arguments it runs an interactive menu; with account names
it reports on each as text, JSON Lines or one self-contained HTML page.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FLOCKSCOPE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The time zones of --tz are read at run time from the system's database,
# which no library dependency brings; the shared libraries' dependencies
# are added to this one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata")
# The service's certificates are checked against the system's CA
# certificates, which libcurl only recommends; the offline readers need
# none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
