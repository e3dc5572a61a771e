# ctest's package_consumer: installs the build into a temporary prefix and
# builds, as a fresh project that sets no C++ standard and no flags:
# - the library guide's snippet (docs/library.md), exactly as it shows it;
# - every installed header alone in its own translation unit;
# - a program that links morvane::core alone and uses what the library
#   guide says core has;
# - examples/embed.
# Then it runs the programs. Inputs: MORVANE_BUILD_DIR, MORVANE_SOURCE_DIR,
# WORK_DIR, CXX_COMPILER, WITH_MPI, PYTHON_MODULE.

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGV " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${MORVANE_BUILD_DIR} --prefix ${prefix})

set(programs bin/morvane bin/morvane-gen share/man/man1/morvane.1 share/man/man1/morvane-gen.1)
if(WITH_MPI)
  list(APPEND programs bin/morvane-mpi share/man/man1/morvane-mpi.1)
endif()
foreach(file ${programs})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()

# The Python package, where it was built: imported from the prefix alone.
file(GLOB python_package ${prefix}/lib*/python3*/site-packages/morvane)
if(PYTHON_MODULE)
  if(NOT python_package)
    message(FATAL_ERROR "the Python package morvane was not installed into the prefix's site-packages")
  endif()
  get_filename_component(site ${python_package} DIRECTORY)
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${site} /usr/bin/python3 -c
      "import morvane; assert morvane.__file__.startswith('${site}'); assert morvane.generate(9, 7, 3).shape == (7, 9)")
  # morvane-live and its man page; the launcher finds the package and
  # morvane-gen of the prefix it was installed into, not of the build's.
  foreach(file bin/morvane-live share/man/man1/morvane-live.1)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "${file} was not installed")
    endif()
  endforeach()
  execute_process(COMMAND ${prefix}/bin/morvane-live --version RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^morvane-live [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "the installed morvane-live --version failed (${status}):\n${out}\n${err}")
  endif()
  file(STRINGS ${prefix}/bin/morvane-live launcher REGEX "exec ")
  if(NOT launcher MATCHES "--generator \"\\$here/morvane-gen\"")
    message(FATAL_ERROR "the installed morvane-live does not run the morvane-gen beside it: ${launcher}")
  endif()
endif()

# The installed include tree is include/morvane/*.hpp, exactly the public headers.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
file(GLOB_RECURSE public RELATIVE ${MORVANE_SOURCE_DIR}/include ${MORVANE_SOURCE_DIR}/include/*)
list(SORT installed)
list(SORT public)
if(NOT installed STREQUAL public)
  message(FATAL_ERROR "installed headers: ${installed}\npublic headers: ${public}")
endif()

# The library guide's snippet: its first C++ block. Its includes go first,
# its statements into main.
file(READ ${MORVANE_SOURCE_DIR}/docs/library.md readme)
string(FIND "${readme}" "```cpp\n" begin)
if(begin LESS 0)
  message(FATAL_ERROR "docs/library.md: no C++ block")
endif()
math(EXPR begin "${begin} + 7")
string(SUBSTRING "${readme}" ${begin} -1 readme)
string(FIND "${readme}" "```" end)
string(SUBSTRING "${readme}" 0 ${end} snippet)
string(REGEX MATCHALL "#include[^\n]*\n" includes "${snippet}")
string(REGEX REPLACE "#include[^\n]*\n" "" statements "${snippet}")
string(JOIN "" includes ${includes})

set(project ${WORK_DIR}/consumer)
file(WRITE ${project}/snippet.cpp
  "// The library guide's snippet, as written there.\n${includes}\nint main() {\n${statements}  return 0;\n}\n")

set(header_sources "")
foreach(header ${public})
  string(MAKE_C_IDENTIFIER ${header} name)
  file(WRITE ${project}/alone_${name}.cpp "#include <${header}>\n")
  list(APPEND header_sources alone_${name}.cpp)
endforeach()
list(JOIN header_sources " " header_sources)

file(WRITE ${project}/core_only.cpp [[
// morvane::core alone: generation, normalisation, sinks, the raw and PGM
// writers, the erosion and the version, without zlib, libtiff or OpenEXR.
#include <morvane/erosion.hpp>
#include <morvane/generation.hpp>
#include <morvane/normalise.hpp>
#include <morvane/raw_writers.hpp>
#include <morvane/version.hpp>

int main() {
  morvane::GenerationParameters p;
  p.width = 6;
  p.height = 4;
  p.iterations = 3;
  p.seed = 7;
  morvane::GeneratedField field = morvane::generateField(p);
  if (!field.ok()) return 1;
  morvane::normaliseField(field.finalGrid(), 2);
  morvane::MemorySink raw, r16, pgm;
  if (!morvane::writeRaw8(raw, field.finalGrid()) || !morvane::writeR16(r16, field.finalGrid()) ||
      !morvane::writePgm16(pgm, field.finalGrid())) {
    return 1;
  }
  // The worked example's first interior byte is 0x00, its corner 0x93.
  if (raw.bytes().size() != 24 || raw.bytes()[0] != std::byte{0x93} || raw.bytes()[7] != std::byte{0}) {
    return 1;
  }
  if (r16.bytes().size() != 48) return 1;
  morvane::ErosionParameters erosion;
  erosion.steps = 2;
  morvane::HeightGrid hill(9, 9);
  for (int i = 0; i < 81; ++i) hill[static_cast<std::size_t>(i)] = static_cast<float>((i % 9) * (i / 9));
  morvane::erodeField(hill, erosion, 2);
  if (morvane::drainageArea(hill, erosion).size() != 81) return 1;
  return morvane::version().empty();
}
]])

file(WRITE ${project}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
find_package(morvane REQUIRED)
foreach(target morvane::core morvane::formats morvane::morvane)
  get_target_property(options \${target} INTERFACE_COMPILE_OPTIONS)
  if(options)
    message(FATAL_ERROR \"\${target} adds compile options to its consumers: \${options}\")
  endif()
endforeach()
add_executable(snippet snippet.cpp)
target_link_libraries(snippet PRIVATE morvane::morvane)
add_library(headers_alone OBJECT ${header_sources})
target_link_libraries(headers_alone PRIVATE morvane::morvane)
add_executable(core_only core_only.cpp)
target_link_libraries(core_only PRIVATE morvane::core)
")

foreach(consumer consumer embed)
  if(consumer STREQUAL "embed")
    set(source ${MORVANE_SOURCE_DIR}/examples/embed)
  else()
    set(source ${project})
  endif()
  run(${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/build-${consumer}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build-${consumer})
endforeach()
run(${WORK_DIR}/build-consumer/snippet)
run(${WORK_DIR}/build-consumer/core_only)
run(${WORK_DIR}/build-embed/embed)
message(STATUS "the installed package builds the library guide's snippet, every header alone, core alone and examples/embed")
