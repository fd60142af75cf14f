# vlfs_embed_image(<target> <name> DIRECTORY <dir> [EXCLUDE <pattern>...])
#
# Packs every file below <dir> into a VLFS32 image at build time and links the
# image bytes into <target> as read-only data, between the symbols
#
#   extern const uint8_t <name>_start[];   /* first byte of the image */
#   extern const uint8_t <name>_end[];     /* one past its last byte  */
#
# which the generated header "vlfs_embedded/<name>.h" declares (with C
# linkage) for <target>. The image file itself is
# <current binary dir>/vlfs_embedded/<target>/<name>.vlfs. It is packed again
# whenever a file below <dir> changes, appears or goes away. <name> must be a
# C identifier. Each EXCLUDE pattern is handed to `vlfs pack --exclude`: files
# matching one are left out ("*.psd" by base name, "docs/*.txt" by path below
# <dir>, "build/" a whole directory); see `vlfs pack --help`.
#
# Packing runs the host program `vlfs pack`, which must run on the build
# machine also when <target> is cross-compiled. It is taken from, in order:
#   1. the cache variable VLFS_TOOL, when set (path to a host `vlfs`);
#   2. this build's own `vlfs` target, when not cross-compiling;
#   3. a host build of the baremetal_files sources next to this file, made at
#      build time under <build>/vlfs_host_tool with the host's default
#      compilers (only the tool is built: no tests, no examples);
#   4. a `vlfs` program on PATH or in the bin/ directory of the installation
#      this file came from.
# The image bytes go into the firmware through an assembler .incbin, in a
# generated C (or, without C enabled, C++) source, so ELF targets built with
# GCC or Clang are supported.
include_guard(GLOBAL)

set(VLFS_TOOL "" CACHE FILEPATH "Host vlfs tool that packs embedded images (empty: build or find one)")

# Sets <out_command> to the command that runs the host tool and <out_depends>
# to what a pack step must depend on. Call it once per packed image.
function(_vlfs_embed_host_tool out_command out_depends)
  if(VLFS_TOOL)
    set(${out_command} "${VLFS_TOOL}" PARENT_SCOPE)
    set(${out_depends} "${VLFS_TOOL}" PARENT_SCOPE)
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    foreach(candidate vlfs baremetal_files::vlfs)
      if(TARGET ${candidate})
        set(${out_command} "$<TARGET_FILE:${candidate}>" PARENT_SCOPE)
        set(${out_depends} ${candidate} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endif()
  # This file's directory, also when vlfs_embed_image is called from a
  # directory scope other than the one that included it.
  set(module_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  get_filename_component(sources "${module_dir}/.." ABSOLUTE)
  if(EXISTS "${sources}/tools/CMakeLists.txt" AND EXISTS "${sources}/src/image")
    _vlfs_embed_host_build("${sources}" tool)
    set(${out_command} "${tool}" PARENT_SCOPE)
    set(${out_depends} "${tool}" vlfs_host_tool PARENT_SCOPE)
    return()
  endif()
  find_program(VLFS_TOOL_FOUND vlfs HINTS "${module_dir}/../../../bin" NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VLFS_TOOL_FOUND)
    message(FATAL_ERROR "vlfs_embed_image: no host vlfs tool; set VLFS_TOOL to one")
  endif()
  set(${out_command} "${VLFS_TOOL_FOUND}" PARENT_SCOPE)
  set(${out_depends} "${VLFS_TOOL_FOUND}" PARENT_SCOPE)
endfunction()

# Adds, once per build, the target vlfs_host_tool that builds the host tool
# from `sources` for the build machine, and sets <out_tool> to its path.
function(_vlfs_embed_host_build sources out_tool)
  set(binary "${CMAKE_BINARY_DIR}/vlfs_host_tool")
  set(tool "${binary}/bin/vlfs${CMAKE_HOST_EXECUTABLE_SUFFIX}")
  set(${out_tool} "${tool}" PARENT_SCOPE)
  if(TARGET vlfs_host_tool)
    return()
  endif()
  include(ExternalProject)
  # No toolchain file and no compiler flags are handed on: the host build
  # must not inherit the cross-compiling settings of this one.
  ExternalProject_Add(vlfs_host_tool
    SOURCE_DIR "${sources}"
    BINARY_DIR "${binary}"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DVLFS_HOST_TOOLS=ON -DVLFS_BUILD_TOOL=ON -DVLFS_BUILD_TESTS=OFF
               -DVLFS_BUILD_EXAMPLES=OFF -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${binary}/bin
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target vlfs
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${tool}"
    USES_TERMINAL_BUILD ON)
endfunction()

# Escapes `text` for a double-quoted string of the assembler and then for a C
# string literal around that, which is where the .incbin path ends up.
function(_vlfs_embed_quote out text)
  foreach(pass 1 2)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The public entry point, described at the top of this file. Call it once per
# image a target carries.
function(vlfs_embed_image target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DIRECTORY" "EXCLUDE")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "vlfs_embed_image: ${target} is not a target")
  endif()
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "vlfs_embed_image: name '${name}' is not a C identifier")
  endif()
  if(NOT arg_DIRECTORY OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "vlfs_embed_image: usage: vlfs_embed_image(<target> <name> DIRECTORY <dir> [EXCLUDE <pattern>...])")
  endif()
  get_filename_component(directory "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${directory}")
    message(FATAL_ERROR "vlfs_embed_image: ${directory} is not a directory")
  endif()

  # Per target, so two targets may embed images of the same name.
  set(out "${CMAKE_CURRENT_BINARY_DIR}/vlfs_embedded/${target}")
  set(image "${out}/${name}.vlfs")
  _vlfs_embed_image_inputs("${directory}" "${out}/${name}.files" inputs)
  _vlfs_embed_host_tool(tool tool_depends)
  set(excludes "")
  foreach(pattern IN LISTS arg_EXCLUDE)
    list(APPEND excludes --exclude "${pattern}")
  endforeach()
  add_custom_command(OUTPUT "${image}"
    COMMAND "${tool}" pack "${directory}" "${image}" --quiet ${excludes}
    DEPENDS ${inputs} ${tool_depends}
    COMMENT "Packing ${directory} into the image ${name}"
    VERBATIM)

  _vlfs_embed_sources("${name}" "${image}" "${out}" source)
  set(library ${target}_vlfs_${name})
  add_library(${library} OBJECT "${source}" "${image}")
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${image}")
  target_include_directories(${library} INTERFACE "${out}/include")
  target_link_libraries(${target} PRIVATE ${library})
endfunction()

# Lists the files below `directory` (the pack step's inputs) into <out_inputs>.
# A glob re-checked at every build notices added and removed files; the
# listing file changes with the list, so a removal also repacks.
function(_vlfs_embed_image_inputs directory listing out_inputs)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${directory}/*")
  list(SORT files)
  string(REPLACE ";" "\n" text "${files}")
  _vlfs_embed_write("${listing}" "${text}")
  set(${out_inputs} ${files} "${listing}" PARENT_SCOPE)
endfunction()

# Writes `content` to `path` unless it holds that already, so a configure run
# that changes nothing rebuilds nothing. Call it for every generated file.
function(_vlfs_embed_write path content)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()

# Writes the header declaring the image symbols and the source that defines
# them with .incbin; sets <out_source> to the source's path.
function(_vlfs_embed_sources name image out out_source)
  _vlfs_embed_write("${out}/include/vlfs_embedded/${name}.h"
"/* Generated by vlfs_embed_image: the packed image \"${name}\". */
#ifndef VLFS_EMBEDDED_${name}_H
#define VLFS_EMBEDDED_${name}_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern \"C\" {
#endif

extern const uint8_t ${name}_start[];
extern const uint8_t ${name}_end[];

#ifdef __cplusplus
}
#endif

/* Length of the image in bytes. */
static inline size_t ${name}_size(void) { return (size_t)(${name}_end - ${name}_start); }

#endif
")
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    set(source "${out}/${name}.c")
  else()
    set(source "${out}/${name}.cpp")
  endif()
  _vlfs_embed_quote(quoted "${image}")
  # A read-only data section of its own (dropped by --gc-sections when nothing
  # refers to the image), starting on a word boundary so copies of the image
  # can move whole words.
  _vlfs_embed_write("${source}"
"/* Generated by vlfs_embed_image: the bytes of the packed image \"${name}\". */
__asm__(
    \"  .pushsection .rodata.vlfs_${name},\\\"a\\\",%progbits\\n\"
    \"  .balign 4\\n\"
    \"  .global ${name}_start\\n\"
    \"  .type ${name}_start, %object\\n\"
    \"${name}_start:\\n\"
    \"  .incbin \\\"${quoted}\\\"\\n\"
    \"  .global ${name}_end\\n\"
    \"  .type ${name}_end, %object\\n\"
    \"${name}_end:\\n\"
    \"  .size ${name}_start, ${name}_end - ${name}_start\\n\"
    \"  .popsection\\n\");
")
  set(${out_source} "${source}" PARENT_SCOPE)
endfunction()
