# Debian's own Python 3 interpreter: the one python3-numpy, python3-pybind11,
# python3-pytest and python3-openimageio install for, which need not be the
# python3 first on PATH. Named once here for the Python module, its tests, the
# host tests and the package's dependencies.
set(SOLVANE_PYTHON "/usr/bin/python3" CACHE FILEPATH
    "Debian's Python 3: the one the solvane module is built for and the Python tests run with")
