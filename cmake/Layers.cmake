# The layers as facts of the build. A target of a layer finds headers only
# below an include folder of its own in the build tree, which holds links to
# the source folders (or single headers) the layer may see; an include of
# anything else does not compile. The same lists feed the "layers" test,
# which reads the includes of every source file by folder.

# vorn_layer_includes(<target> <entry>...): <entry> is a project path
# ("host", "platform/engine", "platform/referencehost/EventLog.h").
function(vorn_layer_includes target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(entry ${ARGN})
    if(NOT EXISTS ${VORN_ROOT}/${entry})
      message(FATAL_ERROR "layer of ${target}: no ${entry} in the source tree")
    endif()
    get_filename_component(parent ${root}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${VORN_ROOT}/${entry} ${root}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# vorn_layer_rule(<folder> <entry>...): what the files below <folder> may
# include, for the layers test.
function(vorn_layer_rule folder)
  string(REPLACE ";" "," entries "${ARGN}")
  set_property(GLOBAL APPEND PROPERTY VORN_LAYER_RULES "${folder}=${entries}")
endfunction()

# The reference host's record of what happened (event log, fault plans, the
# service base that logs calls, the observed file calls): every platform
# subsystem reports to it, so it sits below them.
set(VORN_HOST_BASE_HEADERS
  platform/referencehost/EventLog.h
  platform/referencehost/FaultPlan.h
  platform/referencehost/FileObserver.h
  platform/referencehost/ReferenceService.h)

# Lowest first.
set(VORN_SEES_CONTRACTS host)
set(VORN_SEES_HOST_BASE host ${VORN_HOST_BASE_HEADERS})
set(VORN_SEES_ENGINE host platform/engine)
set(VORN_SEES_FRAMEWORK host ${VORN_HOST_BASE_HEADERS} platform/engine platform/framework)
set(VORN_SEES_PRICING ${VORN_SEES_FRAMEWORK} platform/pricing)
set(VORN_SEES_REFERENCE_HOST host platform)
set(VORN_SEES_PLUGIN host VORN)

vorn_layer_rule(host ${VORN_SEES_CONTRACTS})
vorn_layer_rule(platform/engine ${VORN_SEES_ENGINE})
vorn_layer_rule(platform/framework ${VORN_SEES_FRAMEWORK})
vorn_layer_rule(platform/pricing ${VORN_SEES_PRICING})
vorn_layer_rule(platform/referencehost ${VORN_SEES_REFERENCE_HOST})
# Within the plug-in, Business builds on Common and never the reverse.
vorn_layer_rule(VORN/Common host VORN/Common)
vorn_layer_rule(VORN/Business host VORN/Common VORN/Business)
vorn_layer_rule(VORN/Plugins ${VORN_SEES_PLUGIN})
