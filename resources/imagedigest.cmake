# Writes the SHA-256 of the carried raw image into a header, at build time.
# Run as: cmake -DIMAGE=<firmware.bin> -DOUTPUT=<header> -P imagedigest.cmake
if(NOT IMAGE OR NOT OUTPUT)
    message(FATAL_ERROR "IMAGE and OUTPUT must be given")
endif()
file(SHA256 "${IMAGE}" digest)
set(text "#pragma once\n\n// Generated at build time from the carried firmware image: its SHA-256.\n#define CARRIED_IMAGE_SHA256 \"${digest}\"\n")
# Written only when it changes, so that an unchanged image rebuilds nothing.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
    if(old STREQUAL text)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
