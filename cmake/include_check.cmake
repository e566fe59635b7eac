# The include check (scripts/check_includes, CTest's Includes.FollowTheLinks): every quoted
# include of the tree names a file of its own target or of one the target links. It reads
# the targets through CMake's file API, asked for here (the reply comes with the next
# configure; the check configures once itself when there is none yet). The file API does
# not show what a header-only library links, so those links are written beside it.
file(WRITE ${PROJECT_BINARY_DIR}/.cmake/api/v1/query/codemodel-v2 "")

function(harbinet_collect_interface_links dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
      if(NOT links)
        set(links "")
      endif()
      string(APPEND harbinet_interface_links "${target}=${links}\n")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    harbinet_collect_interface_links(${sub})
  endforeach()
  set(harbinet_interface_links "${harbinet_interface_links}" PARENT_SCOPE)
endfunction()

set(harbinet_interface_links "")
harbinet_collect_interface_links(${PROJECT_SOURCE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/interface_links.txt "${harbinet_interface_links}")

if(BUILD_TESTING)
  add_test(NAME Includes.FollowTheLinks COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_includes ${PROJECT_BINARY_DIR})
endif()
