# velmora_add_module(<Module> <SubPackage> [sources...])
#
# The one way a module is made: builds Velmora.<SubPackage>.<Module> from the
# sources given, or from every .cpp in cpp/modules/<SubPackage>/<Module>/ when
# none are given, links the kernel and glue libraries and installs the
# extension next to the sub-package's __init__.py.
function(velmora_add_module name subpkg)
  set(dir "${PROJECT_SOURCE_DIR}/cpp/modules/${subpkg}/${name}")
  set(sources ${ARGN})
  if(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
  pybind11_add_module(${name} MODULE ${sources})
  target_include_directories(${name} PRIVATE "${dir}")
  target_link_libraries(${name} PRIVATE velmora_glue velmora_kernels)
  target_compile_definitions(${name} PRIVATE VELMORA_MODULE_PATH="Velmora.${subpkg}.${name}")
  install(TARGETS ${name} LIBRARY DESTINATION "Velmora/${subpkg}")
endfunction()

# velmora_add_package_module(<Module> <Package> [sources...])
#
# A platform layer that lives in a top-level package of its own: builds
# <Package>.<Module> from cpp/modules/<Package>/<Module>/ like velmora_add_module
# and installs it next to src/<Package>/__init__.py.
function(velmora_add_package_module name pkg)
  set(dir "${PROJECT_SOURCE_DIR}/cpp/modules/${pkg}/${name}")
  set(sources ${ARGN})
  if(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
  pybind11_add_module(${name} MODULE ${sources})
  target_include_directories(${name} PRIVATE "${dir}")
  target_link_libraries(${name} PRIVATE velmora_glue velmora_kernels)
  target_compile_definitions(${name} PRIVATE VELMORA_MODULE_PATH="${pkg}.${name}")
  install(TARGETS ${name} LIBRARY DESTINATION "${pkg}")
endfunction()
