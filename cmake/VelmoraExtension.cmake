# velmora_extension(<target> MODULE <name> DESTINATION <package dir> [VENUECORE]
#                   SOURCES ... [LINK ...])
#
# Builds one CPython extension module named <name> and installs it into the
# package directory <package dir> (relative to site-packages). VENUECORE marks
# a module that loads the exchange-profile core library (directly or through
# the calendar core): the loader then finds it where it is installed, in
# velmora/exchange_profile.
function(velmora_extension target)
  cmake_parse_arguments(ARG "VENUECORE" "MODULE;DESTINATION" "SOURCES;LINK" ${ARGN})
  python_add_library(${target} MODULE WITH_SOABI ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_MODULE})
  if(ARG_VENUECORE)
    file(RELATIVE_PATH to_core "/site/${ARG_DESTINATION}" "/site/velmora/exchange_profile")
    if(to_core STREQUAL "")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    else()
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_core}")
    endif()
  endif()
  target_link_libraries(${target} PRIVATE velmora_pyapi ${ARG_LINK})
  # Static type objects are written with designated initialisers that leave
  # the slots they do not use to zero.
  target_compile_options(${target} PRIVATE -Wno-missing-field-initializers)
  install(TARGETS ${target} LIBRARY DESTINATION ${ARG_DESTINATION})
endfunction()

# velmora_python_package(<source dir> <package dir>): installs the .py files of
# one package directory.
function(velmora_python_package src dest)
  file(GLOB py_files CONFIGURE_DEPENDS ${src}/*.py)
  install(FILES ${py_files} DESTINATION ${dest})
endfunction()
