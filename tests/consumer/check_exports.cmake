# cmake -P script: a shared library's SONAME is ZEB_SONAME and its dynamic
# symbol table holds only its API: names matching ZEB_API (after "typeinfo
# for", "vtable for", ...), none matching ZEB_INTERNAL. The defaults are
# those of the core library: libzebreconstruction.so.0, the namespace zebapi
# outside zebapi::detail, and the Logger class.
if(NOT ZEB_SONAME)
  set(ZEB_SONAME libzebreconstruction.so.0)
endif()
if(NOT ZEB_API)
  set(ZEB_API "zebapi::|Logger")
endif()
if(NOT ZEB_INTERNAL)
  set(ZEB_INTERNAL "zebapi::detail::")
endif()
string(REPLACE "." "\\." soname_pattern "${ZEB_SONAME}")
execute_process(COMMAND ${ZEB_READELF} -d ${ZEB_LIBRARY}
  OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "Library soname: \\[${soname_pattern}\\]")
  message(FATAL_ERROR "SONAME is not ${ZEB_SONAME}:\n${dynamic}")
endif()

execute_process(COMMAND ${ZEB_NM} -D --defined-only -C ${ZEB_LIBRARY}
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${symbols}")
set(bad "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  math(EXPR count "${count} + 1")
  if(name MATCHES "${ZEB_INTERNAL}")
    list(APPEND bad "${name}")
  elseif(name MATCHES "^(typeinfo for |typeinfo name for |vtable for |VTT for |(non-)?virtual thunk to )?(${ZEB_API})")
  elseif(name MATCHES "^(__bss_start|_edata|_end|_init|_fini)$")
  else()
    list(APPEND bad "${name}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "symbols exported beyond the API:\n  ${text}")
endif()
if(count LESS 20)
  message(FATAL_ERROR "only ${count} symbols exported; is the API missing?")
endif()
message(STATUS "${count} exported symbols, all API")
