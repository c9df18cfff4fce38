# Debian packages by CPack (`make package`, or `cpack` in a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr): libxvbase<major> (the shared library and its gdb printers),
# libxvbase-dev (headers, the CMake package, the pkg-config file) and xvbase-tools (xvtool).
# Versions come from the project's version; run-time dependencies from dpkg-shlibdeps.

set(XVBASE_PACKAGE_MAINTAINER "xvbase maintainers <maintainers@xvbase.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")
set(XVBASE_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages (the part after the version)")

set(xvbase_runtime_package libxvbase${PROJECT_VERSION_MAJOR})
set(xvbase_package_version ${PROJECT_VERSION}-${XVBASE_PACKAGE_RELEASE})
set(xvbase_packages runtime dev)
if(TARGET xvtool)
  list(APPEND xvbase_packages tools)
endif()

# Each package carries the copyright file and the compressed changelog Debian's policy asks for.
set(xvbase_package_doc ${CMAKE_CURRENT_BINARY_DIR}/package-doc)
string(TIMESTAMP xvbase_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${xvbase_package_doc}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${xvbase_package_doc}/changelog.Debian RESULT_VARIABLE xvbase_gzip_result)
if(NOT xvbase_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip failed on the packages' changelog")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${xvbase_runtime_package})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libxvbase-dev)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME xvbase-tools)
foreach(component IN LISTS xvbase_packages)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${xvbase_package_doc}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xvbase)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${XVBASE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Installed with DESTDIR, so that paths computed from the prefix at install time (the gdb
# printers') name the prefix the packages install to, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL ${xvbase_packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${XVBASE_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library's own package for the tool: dpkg-shlibdeps finds it in the build tree, the
# dependency itself is the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
# The library's package runs ldconfig through dpkg's trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)

# Descriptions: the summary line, then the extended text in lines of at most 80 characters.
set(xvbase_summary "support library for document and raster-image programs")
set(xvbase_about "xvbase is a C++ library with a pooled memory allocator, one result-code
scheme with error texts, UTF-16 and narrow strings, number parsing, byte
streams over memory, files and mapped files, and raster frame buffers that
live in memory or in a scratch file larger than memory.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${xvbase_summary}
${xvbase_about}
This package holds the shared library and the gdb pretty-printers that show
its strings, bit sets and result codes.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "${xvbase_summary} (development files)
${xvbase_about}
This package holds the headers, the CMake package (find_package(xvbase)) and
the pkg-config file.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line tool of the xvbase library
${xvbase_about}
This package holds xvtool, which renders pictures through the library's
file-backed frame buffers, copies and compares files through its streams and
explains result codes.")

include(CPack)
