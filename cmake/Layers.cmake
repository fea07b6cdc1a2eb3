# The layers as facts of the build. A target of a layer finds headers only
# below an include folder of its own in the build tree, which holds links to
# the source folders (or single headers) the layer may see; an include of
# anything else does not compile. The same lists feed the "layers" test,
# which reads the includes of every source file by folder.

# vorn_layer_includes(<target> <entry>...): <entry> is a project path
# ("host", "platform/engine", "platform/hostbase/EventLog.h").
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

# Each layer is a folder and a target; what a layer may see is a list of
# folders, lowest first. The reference host's base (platform/hostbase: event
# log, fault plans, the service base that logs calls, the observed file
# calls) sits below every other platform subsystem, which all report to it.
set(VORN_SEES_CONTRACTS host)
set(VORN_SEES_HOST_BASE host platform/hostbase)
set(VORN_SEES_ENGINE host platform/engine)
set(VORN_SEES_FRAMEWORK host platform/hostbase platform/engine platform/framework)
set(VORN_SEES_PRICING ${VORN_SEES_FRAMEWORK} platform/pricing)
set(VORN_SEES_REFERENCE_HOST host platform)
# Within the plug-in, Business builds on Common and never the reverse.
set(VORN_SEES_PLUGIN_COMMON host VORN/Common)
set(VORN_SEES_PLUGIN_BUSINESS host VORN/Common VORN/Business)
set(VORN_SEES_PLUGIN host VORN)

vorn_layer_rule(host ${VORN_SEES_CONTRACTS})
vorn_layer_rule(platform/hostbase ${VORN_SEES_HOST_BASE})
vorn_layer_rule(platform/engine ${VORN_SEES_ENGINE})
vorn_layer_rule(platform/framework ${VORN_SEES_FRAMEWORK})
vorn_layer_rule(platform/pricing ${VORN_SEES_PRICING})
vorn_layer_rule(platform/referencehost ${VORN_SEES_REFERENCE_HOST})
vorn_layer_rule(VORN/Common ${VORN_SEES_PLUGIN_COMMON})
vorn_layer_rule(VORN/Business ${VORN_SEES_PLUGIN_BUSINESS})
vorn_layer_rule(VORN/Plugins ${VORN_SEES_PLUGIN})
