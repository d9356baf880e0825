# Fails when an object built for AVX2 or AVX-512 (*_avx2.cpp, *_avx512.cpp)
# defines a weak symbol: an
# inline function or template instance that baseline code may also use. The
# linker keeps one copy of such a symbol, and if it keeps the AVX2 one a
# baseline caller would run AVX2 instructions on a CPU that lacks them.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(bad "")
foreach(obj IN LISTS objects)
  if(NOT obj MATCHES "_avx(2|512)\\.cpp\\.o$")
    continue()
  endif()
  execute_process(COMMAND ${NM} -C ${obj} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REGEX MATCHALL "[^\n]* [WVu] [^\n]*" weak "${symbols}")
  foreach(line IN LISTS weak)
    string(APPEND bad "${obj}: ${line}\n")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "weak symbols in AVX2 or AVX-512 objects:\n${bad}")
endif()
