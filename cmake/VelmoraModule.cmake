# velmora_unity(<target>)
#
# Compiles <target>'s sources as unity sources of VELMORA_UNITY_BATCH_SIZE files
# each when VELMORA_UNITY_BUILD is on.
function(velmora_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VELMORA_UNITY_BUILD}
                                             UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
endfunction()

# _velmora_extension(<Module> <source dir> <import path> <install dir> [sources...])
#
# The body both module functions share: builds the extension <Module> from the
# sources given, or from every .cpp in <source dir> when none are given, links
# the kernel and glue libraries, tells the sources their import path and
# installs the extension into <install dir>.
function(_velmora_extension name dir modpath destination)
  set(sources ${ARGN})
  if(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
  pybind11_add_module(${name} MODULE ${sources})
  velmora_unity(${name})
  if(VELMORA_PRECOMPILED_HEADER)
    target_precompile_headers(${name} REUSE_FROM velmora_glue)
  endif()
  target_include_directories(${name} PRIVATE "${dir}")
  target_link_libraries(${name} PRIVATE velmora_glue velmora_kernels)
  target_compile_definitions(${name} PRIVATE VELMORA_MODULE_PATH="${modpath}")
  # A module's own code binds: it checks arguments, converts between Python objects and the glue's
  # types and calls the kernels and the glue, where every loop over rows or bins is (compiled at -O3).
  # At -O1 a Release build of the modules takes about 0.6 of the compile time of -O3 and the package
  # runs as fast (the bench/ scripts) with the same results bit for bit (no fast-math, no contraction
  # at either level). The glue's precompiled header, made at -O3, serves them as it is.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION "${destination}")
endfunction()

# velmora_add_module(<Module> <SubPackage> [sources...])
#
# The one way a module is made: builds Velmora.<SubPackage>.<Module> from the
# sources given, or from every .cpp in cpp/modules/<SubPackage>/<Module>/ when
# none are given, links the kernel and glue libraries and installs the
# extension next to the sub-package's __init__.py.
function(velmora_add_module name subpkg)
  _velmora_extension(${name} "${PROJECT_SOURCE_DIR}/cpp/modules/${subpkg}/${name}" "Velmora.${subpkg}.${name}"
                     "Velmora/${subpkg}" ${ARGN})
endfunction()

# velmora_add_package_module(<Module> <Package> [sources...])
#
# A platform layer that lives in a top-level package of its own: builds
# <Package>.<Module> from cpp/modules/<Package>/<Module>/ like velmora_add_module
# and installs it next to src/<Package>/__init__.py.
function(velmora_add_package_module name pkg)
  _velmora_extension(${name} "${PROJECT_SOURCE_DIR}/cpp/modules/${pkg}/${name}" "${pkg}.${name}" "${pkg}"
                     ${ARGN})
endfunction()
