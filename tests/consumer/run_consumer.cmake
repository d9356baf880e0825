# cmake -P script: install ZEB_BUILD_DIR into a fresh prefix, then configure,
# build and run the consumer project against it in both linking modes.
set(prefix ${ZEB_WORK_DIR}/prefix)
file(REMOVE_RECURSE ${ZEB_WORK_DIR})
file(MAKE_DIRECTORY ${ZEB_WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${ZEB_BUILD_DIR} --prefix ${prefix}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Nothing internal may be installed.
file(GLOB_RECURSE internal ${prefix}/*zeb_internal* ${prefix}/*zebsim* ${prefix}/*.a)
if(internal)
  message(FATAL_ERROR "internal libraries installed: ${internal}")
endif()

set(ENV{PKG_CONFIG_PATH} "")
foreach(mode cmake pkgconfig)
  set(build ${ZEB_WORK_DIR}/build-${mode})
  set(args -S ${ZEB_PROJECT_DIR} -B ${build} -G "${ZEB_GENERATOR}"
           -DCMAKE_BUILD_TYPE=Release
           -DCMAKE_CXX_COMPILER=${ZEB_CXX_COMPILER}
           -DZEB_CONSUMER_MODE=${mode}
           -DZEB_EXPECTED_PREFIX=${prefix})
  if(mode STREQUAL "cmake")
    list(APPEND args -DCMAKE_PREFIX_PATH=${prefix})
  else()
    file(GLOB_RECURSE pc_files ${prefix}/zebreconstruction.pc)
    list(LENGTH pc_files pc_count)
    if(NOT pc_count EQUAL 1)
      message(FATAL_ERROR "expected one installed zebreconstruction.pc, found: ${pc_files}")
    endif()
    get_filename_component(pc_dir ${pc_files} DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  endif()
  message(STATUS "consumer via ${mode}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${build}/zeb_consumer WORKING_DIRECTORY ${build}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
