# Writes <directory>: the in-place firmware test's data, kLargeFiles files
# whose bytes follow a rule the firmware computes again on the target (so the
# expectation costs no flash): file i is the text
#   "<i>:abcdefghijklmnopqrstuvwxyz0123456789" + "#" x (i % 7) + "\n"
# repeated and cut to 30000 + 997 * i bytes. 32 files, about 1.45 MB.
set(VLFS_LARGE_FILES 32)

function(write_large_data directory)
  file(MAKE_DIRECTORY "${directory}")
  math(EXPR last "${VLFS_LARGE_FILES} - 1")
  foreach(i RANGE ${last})
    string(REPEAT "#" ${i} hashes)
    math(EXPR extra "${i} % 7")
    string(SUBSTRING "#######" 0 ${extra} hashes)
    set(unit "${i}:abcdefghijklmnopqrstuvwxyz0123456789${hashes}\n")
    string(LENGTH "${unit}" unitLength)
    math(EXPR size "30000 + 997 * ${i}")
    math(EXPR count "${size} / ${unitLength} + 1")
    string(REPEAT "${unit}" ${count} text)
    string(SUBSTRING "${text}" 0 ${size} text)
    set(path "${directory}/part${i}/file${i}.txt")
    # Written only when missing, so a rebuild does not repack for nothing.
    if(NOT EXISTS "${path}")
      file(WRITE "${path}" "${text}")
    endif()
  endforeach()
endfunction()
