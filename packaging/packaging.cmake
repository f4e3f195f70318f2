# What `cmake --install` puts beside the command and the module (man pages,
# completion, documents, examples, licence), and the packages CPack makes of
# that install: on Linux a Debian package and a .tar.gz of the same tree, from
# the Windows cross build the zip of Solvane.aex. Included last (deferred from
# the top CMakeLists.txt), so that every folder's targets and install rules are
# known here; folders that install something of their own (the Python module,
# the frei0r and GEGL plug-ins) are packaged with no change here.
#
#   <prefix>/bin/pfhost
#   <prefix>/lib/pfhost/plug-ins/Solvane.so        (cli/CMakeLists.txt)
#   <prefix>/share/man/man1/pfhost.1.gz, pfhost-SUBCOMMAND.1.gz
#   <prefix>/share/bash-completion/completions/pfhost
#   <prefix>/share/doc/pfhost/                     README, docs, licence, copyright, changelog
#   <prefix>/share/doc/pfhost/examples/

set(SOLVANE_PACKAGE_MAINTAINER "Solvane maintainers <maintainers@solvane.example.org>"
    CACHE STRING "The Maintainer of the Debian package")
set(_doc share/doc/pfhost)
set(_here "${CMAKE_CURRENT_LIST_DIR}")

if(WIN32)
  # The zip for compositors on Windows: the module, a read-me and the licence.
  if(TARGET Solvane)
    install(TARGETS Solvane LIBRARY DESTINATION . RUNTIME DESTINATION .)
    solvane_version_value(SOLVANE_CATEGORY SOLVANE_CATEGORY)
    configure_file("${_here}/windows/README.txt.in" "${CMAKE_BINARY_DIR}/packaging/README.txt" @ONLY
                   NEWLINE_STYLE CRLF)
    configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${CMAKE_BINARY_DIR}/packaging/LICENSE.txt"
                   COPYONLY)
    install(FILES "${CMAKE_BINARY_DIR}/packaging/README.txt" "${CMAKE_BINARY_DIR}/packaging/LICENSE.txt"
            DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Solvane-${PROJECT_VERSION}-windows")
  # Debug information is most of the module's size; hosts never read it.
  # CPack strips with CMAKE_STRIP, the toolchain's x86_64-w64-mingw32-strip.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_NAME Solvane)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
  include(CPack)
  return()
endif()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
              "${_here}/debian/copyright" DESTINATION ${_doc})
install(FILES "${_here}/debian/lintian-overrides" DESTINATION share/lintian/overrides RENAME pfhost)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION ${_doc}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES "${PROJECT_SOURCE_DIR}/examples/idmatte.png"
              "${PROJECT_SOURCE_DIR}/examples/idmatte.project.json"
              "${PROJECT_SOURCE_DIR}/examples/idmatte_keyed.png"
              "${PROJECT_SOURCE_DIR}/examples/passes.exr"
        DESTINATION ${_doc}/examples)

find_program(SOLVANE_GZIP gzip)
find_program(SOLVANE_HELP2MAN help2man)
find_program(SOLVANE_AWK NAMES awk mawk gawk)
set(_changelog "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(
  OUTPUT "${_changelog}"
  COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" "${SOLVANE_GZIP}"
          "${_here}/debian/changelog" "${_changelog}"
  DEPENDS "${_here}/debian/changelog"
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(solvane_changelog ALL DEPENDS "${_changelog}")
install(FILES "${_changelog}" DESTINATION ${_doc})

# The version the changelog's first entry names is the one the package says.
file(STRINGS "${_here}/debian/changelog" _first LIMIT_COUNT 1)
if(NOT _first MATCHES "^pfhost \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/debian/changelog: the first entry is not pfhost (${PROJECT_VERSION}): "
                  "add one for the version in resources/SolvaneVersion.h (see CONTRIBUTING.md)")
endif()

set(SOLVANE_MAN_DIR "${CMAKE_BINARY_DIR}/share/man/man1")
set(SOLVANE_COMPLETION "${CMAKE_BINARY_DIR}/share/bash-completion/completions/pfhost")
if(TARGET pfhost_cli)
  if(SOLVANE_HELP2MAN)
    add_custom_command(
      OUTPUT "${SOLVANE_MAN_DIR}/pfhost.1.gz" "${SOLVANE_COMPLETION}"
      COMMAND "${CMAKE_COMMAND}" "-DPFHOST=$<TARGET_FILE:pfhost_cli>"
              "-DHELP2MAN=${SOLVANE_HELP2MAN}" "-DGZIP=${SOLVANE_GZIP}" "-DAWK=${SOLVANE_AWK}"
              "-DVERSION=${PROJECT_VERSION}" "-DMAN_DIR=${SOLVANE_MAN_DIR}"
              "-DCOMPLETION=${SOLVANE_COMPLETION}"
              -P "${_here}/generate_docs.cmake"
      DEPENDS pfhost_cli "${_here}/generate_docs.cmake" "${_here}/man_layout.awk"
      COMMENT "Writing the man pages and the bash completion from pfhost's own help"
      VERBATIM)
    add_custom_target(pfhost_docs ALL DEPENDS "${SOLVANE_MAN_DIR}/pfhost.1.gz")
    install(DIRECTORY "${SOLVANE_MAN_DIR}/" DESTINATION share/man/man1
            FILES_MATCHING PATTERN "*.1.gz")
    install(FILES "${SOLVANE_COMPLETION}" DESTINATION share/bash-completion/completions)
  else()
    message(WARNING "help2man not found (scripts/install-deps installs it): no man pages and no "
                    "bash completion are built or installed")
  endif()
endif()

# Packages. The version is the project's, read from resources/SolvaneVersion.h.
set(CPACK_PACKAGE_NAME pfhost)
set(CPACK_PACKAGE_VENDOR "The Solvane developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keys images through effect modules, with the Solvane module")
set(CPACK_PACKAGE_DESCRIPTION
    "pfhost loads compositing effect modules the way a compositing host does and\n"
    "renders image files and sequences (PNG, TIFF, OpenEXR) through them, with\n"
    "tools to find the exact colours to key and a preview page in the browser.\n"
    "\n"
    "It comes with Solvane, an effect that keeps every pixel whose colour, alpha\n"
    "included, equals one of up to 100 key colours and makes every other pixel\n"
    "fully transparent, at 8 bits, 16 bits and 32-bit float per channel.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_GENERATOR "DEB;TGZ")
# The tarball: the same tree as the package, under one folder, relocatable
# (the command finds its modules from its own place).
set(CPACK_PACKAGE_FILE_NAME "pfhost-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SOLVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the binaries link (dpkg-shlibdeps), not a
# hand-kept list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Python module is loaded by the interpreter it was built for and imports
# numpy; neither is linked, so dpkg-shlibdeps cannot name them.
if(TARGET solvane_python)
  execute_process(COMMAND "${SOLVANE_PYTHON}" -c "import sys; print(*sys.version_info[:2])"
                  OUTPUT_VARIABLE _python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _python MATCHES "^([0-9]+) ([0-9]+)$")
    message(FATAL_ERROR "packaging: cannot read the version of ${SOLVANE_PYTHON}")
  endif()
  math(EXPR _next "${CMAKE_MATCH_2} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}~), python3 (<< ${CMAKE_MATCH_1}.${_next}), python3-numpy")
endif()
include(CPack)

if(SOLVANE_BUILD_TESTS AND TARGET pfhost_cli)
  include("${PROJECT_SOURCE_DIR}/tests/packaging/tests.cmake")
endif()
