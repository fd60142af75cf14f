# CLI11's package as the Windows test build provides it: the target is
# defined by tests/targets/windows/CMakeLists.txt before the tool looks for it.
if(NOT TARGET CLI11::CLI11)
  set(CLI11_FOUND FALSE)
  set(CLI11_NOT_FOUND_MESSAGE "CLI11::CLI11 must be defined by the including build")
endif()
