# Checks the layering of the program's folders: every #include "folder/..." in a folder's
# sources names the folder itself or one it may depend on. Dependencies point down:
#   app > gui > flow > worker > device > info > base, with log beside (it needs only base,
#   and only gui and app use it) and history beside (it needs only info and base; station
#   and app use it). station sits between flow and app, beside gui: it may use
#   flow and everything below it (and log), app may use it, gui may not. Only app/ may
#   include app/.
# Run as: cmake -DSOURCE_DIR=<repository> -P tools/check-layers.cmake
# Fails (non-zero exit) with one line per include that points up.

set(allowed_base "")
set(allowed_info "base")
set(allowed_device "info;base")
set(allowed_worker "device;info;base")
set(allowed_flow "worker;device;info;base")
set(allowed_log "base")
set(allowed_history "info;base")
set(allowed_station "flow;worker;device;info;history;log;base")
set(allowed_gui "flow;worker;device;info;log;base")
set(allowed_app "gui;station;flow;worker;device;info;history;log;base")
set(layers base info history device worker flow log station gui app)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR must name the repository")
endif()

set(violations 0)
foreach(layer IN LISTS layers)
    file(GLOB sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"/]+)/.*$" "\\1" target "${line}")
            if(target STREQUAL layer)
                continue()
            endif()
            list(FIND layers "${target}" known)
            list(FIND allowed_${layer} "${target}" permitted)
            if(known GREATER -1 AND permitted EQUAL -1)
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
                message("${shown}: ${line}  (${layer}/ may include only: ${allowed_${layer}})")
                math(EXPR violations "${violations} + 1")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations GREATER 0)
    message(FATAL_ERROR "${violations} include(s) point up or sideways across the layers")
endif()
message(STATUS "Layering: every include points down")
