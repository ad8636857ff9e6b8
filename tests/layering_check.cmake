# Which folder may include which: each layer knows only the layers below it.
# The service reaches the operator through its own operator_interface, and
# the GUI and the servers build on the service, never the other way round.
# Run as: cmake -DSOURCE_DIR=<tree> -P layering_check.cmake
set(violations "")

# check(folder exempt forbidden): no file of `folder` (except the names
# matching `exempt`) includes a header matching `forbidden`.
function(check folder exempt forbidden)
  file(GLOB files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    if(NOT exempt STREQUAL "" AND name MATCHES "${exempt}")
      continue()
    endif()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*[\"<](${forbidden})")
        string(APPEND violations "  ${folder}/${name}: ${line}\n")
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

check(app "" "(dev|service|server|gui)/")
check(dev "" "(service|server|gui)/|Q[A-Za-z]*>")
check(service "" "(server|gui)/|Q[A-Za-z]*>")
check(server "" "gui/|Q[A-Za-z]*>")

# The program's start (start/) assembles every layer; nothing else includes
# it, tests and tools neither.
foreach(folder app dev service server gui tests tools bench)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]start/")
    foreach(line IN LISTS includes)
      string(APPEND violations "  ${relative}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes across the layers:\n${violations}")
endif()
message(STATUS "layering: no include crosses the layers")
