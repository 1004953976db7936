# vornask_include_root(TARGET SCOPE PREFIX SOURCE_DIR)
#
# Makes the headers in SOURCE_DIR reachable as "PREFIX/..." for TARGET (and, with PUBLIC or
# INTERFACE, for whatever links it) through an include root of TARGET's own in the build
# tree: a folder holding only a link named PREFIX to SOURCE_DIR. A target then sees the
# folders it links and no others, so an include that points the wrong way fails to compile.
# This only holds while no library puts the whole source tree on its users' include path.
function(vornask_include_root target scope prefix source)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${source} ${root}/${prefix} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
