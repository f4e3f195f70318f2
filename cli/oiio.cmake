# OpenImageIO, CLI11 and nlohmann-json for the pfhost command and its tests.
find_package(OpenImageIO CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(Imath CONFIG REQUIRED)

# Debian 12's OpenImageIO package names an include folder that does not exist
# (/usr/include/opencv4); CMake refuses missing interface include folders.
foreach(_oiio_tgt OpenImageIO::OpenImageIO OpenImageIO::OpenImageIO_Util)
  if(TARGET ${_oiio_tgt})
    get_target_property(_oiio_inc ${_oiio_tgt} INTERFACE_INCLUDE_DIRECTORIES)
    if(_oiio_inc)
      list(FILTER _oiio_inc EXCLUDE REGEX "opencv4")
      set_target_properties(${_oiio_tgt} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_oiio_inc}")
    endif()
  endif()
endforeach()
