# Builds resources/pipl_gen for the build machine during a cross build and sets
#   SOLVANE_NATIVE_PIPL_GEN      path of the native generator
#   SOLVANE_NATIVE_PIPL_GEN_DEP  target to depend on
# The generator is rebuilt whenever the cross build runs (BUILD_ALWAYS), so a
# change of the property-list sources reaches the resource.
include(ExternalProject)

set(_native_dir "${CMAKE_BINARY_DIR}/native-pipl-gen")
set(SOLVANE_NATIVE_PIPL_GEN "${_native_dir}/pipl_gen")
ExternalProject_Add(native_pipl_gen
  SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/native-pipl-gen"
  BINARY_DIR "${_native_dir}"
  CMAKE_ARGS
    -DSOLVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DCMAKE_BUILD_TYPE=Release
    # A native compiler, not the cross toolchain of the outer build.
    -DCMAKE_TOOLCHAIN_FILE=
  CMAKE_GENERATOR "${CMAKE_GENERATOR}"
  INSTALL_COMMAND ""
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS "${SOLVANE_NATIVE_PIPL_GEN}")
set(SOLVANE_NATIVE_PIPL_GEN_DEP native_pipl_gen)
