#!/usr/bin/env bash
# Installs the Debian packages Morvane builds and tests with, when missing.
set -euo pipefail

packages=()
have_header() { [ -f "/usr/include/$1" ]; }
command -v cmake >/dev/null || packages+=(cmake)
command -v g++ >/dev/null || packages+=(g++)
command -v make >/dev/null || packages+=(make)
command -v ninja >/dev/null || packages+=(ninja-build)
have_header gtest/gtest.h || packages+=(libgtest-dev)
have_header benchmark/benchmark.h || packages+=(libbenchmark-dev)
have_header zlib.h || packages+=(zlib1g-dev)
have_header png.h || packages+=(libpng-dev)
dpkg -s libtiff-dev >/dev/null 2>&1 || packages+=(libtiff-dev)
have_header OpenEXR/ImfOutputFile.h || packages+=(libopenexr-dev)
have_header nlohmann/json.hpp || packages+=(nlohmann-json3-dev)
# Georeference: CRS facts from PROJ (its database in proj-data), GeoKeys by libgeotiff.
dpkg -s libproj-dev >/dev/null 2>&1 || packages+=(libproj-dev)
dpkg -s proj-data >/dev/null 2>&1 || packages+=(proj-data)
dpkg -s libgeotiff-dev >/dev/null 2>&1 || packages+=(libgeotiff-dev)
# morvane-mpi (the mpi preset): Open MPI's launcher and library.
command -v mpiexec >/dev/null || packages+=(openmpi-bin)
dpkg -s libopenmpi-dev >/dev/null 2>&1 || packages+=(libopenmpi-dev)
# The GIS reader the GeoTIFF and PNG tests check against.
command -v gdal_translate >/dev/null || packages+=(gdal-bin)
# Python's imaging library, another reader of the PNGs in the tests, and
# ImageMagick: both view the map in the README's commands, which a test runs.
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import PIL" 2>/dev/null || packages+=(python3-pil)
[ -x /usr/bin/convert ] || packages+=(imagemagick)
# The Python module (pybind11, numpy) and its tests (pytest), for Debian's python3.
dpkg -s pybind11-dev >/dev/null 2>&1 || packages+=(pybind11-dev)
dpkg -s python3-pybind11 >/dev/null 2>&1 || packages+=(python3-pybind11)
dpkg -s python3-dev >/dev/null 2>&1 || packages+=(python3-dev)
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import numpy" 2>/dev/null || packages+=(python3-numpy)
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import pytest" 2>/dev/null || packages+=(python3-pytest)
# A real elevation model to measure the terrain beside (bench/terrain_stats.py,
# the guide's tables): matplotlib's sample data, the Jacksboro fault DEM.
[ -f /usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz ] || packages+=(python-matplotlib-data)
# morvane-live's page, tested in a real browser: Chromium, its driver and
# Selenium for Debian's python3.
command -v chromium >/dev/null || packages+=(chromium)
command -v chromedriver >/dev/null || packages+=(chromium-driver)
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import selenium" 2>/dev/null || packages+=(python3-selenium)
# Runs the programs on an emulated processor without AVX (scripts/check-no-avx.sh).
command -v qemu-x86_64 >/dev/null || packages+=(qemu-user)
command -v objdump >/dev/null || packages+=(binutils)
# Extras named on the command line: "fuzz" for clang++ and libFuzzer's runtime.
for extra in "$@"; do
  case "$extra" in
    fuzz)
      command -v clang++ >/dev/null || packages+=(clang)
      compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
        packages+=(libclang-rt-dev)
      ;;
    *) packages+=("$extra") ;;
  esac
done

if [ ${#packages[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${packages[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
