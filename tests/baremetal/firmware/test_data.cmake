# Writes <output>: a C++ header with the bytes of every file below
# <directory>, read here by CMake and not through any image, as the firmware
# test's expectation of what the mounted image must hold:
#   test_data::kFiles    {path relative to the directory, bytes, size}, sorted
#   test_data::find(p)   the entry for path p, or null
# Files that change make CMake run again; added or removed ones are noticed
# by the glob.
function(write_test_data directory output)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${directory}/*")
  list(SORT files)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH path "${directory}" "${file}")
    file(SIZE "${file}" size)
    if(size EQUAL 0)
      string(APPEND entries "    {\"${path}\", nullptr, 0},\n")
    else()
      file(READ "${file}" hex HEX)
      string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
      string(APPEND arrays "inline constexpr uint8_t kBytes${index}[] = {${bytes}};\n")
      string(APPEND entries "    {\"${path}\", kBytes${index}, ${size}},\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(content "// Generated from ${directory} by test_data.cmake.
#ifndef FIRMWARE_TEST_DATA_H
#define FIRMWARE_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace test_data {

struct File {
    const char* path;
    const uint8_t* data;
    size_t size;
};

${arrays}
inline constexpr File kFiles[] = {
${entries}};

inline const File* find(const char* path) {
    for (const File& file : kFiles) {
        if (std::strcmp(file.path, path) == 0) return &file;
    }
    return nullptr;
}

}  // namespace test_data

#endif  // FIRMWARE_TEST_DATA_H
")
  file(CONFIGURE OUTPUT "${output}" CONTENT "${content}" @ONLY)
endfunction()
