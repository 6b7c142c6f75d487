# JUCE comes from Debian's source package, which drops the bundled zlib, libpng and libjpeg:
# every JUCE target links the system libraries instead.

set(KELVORO_JUCE_DIR "$ENV{HOME}/.cache/kelvoro/JUCE-8.0.6" CACHE PATH "Unpacked JUCE 8.0.6 sources")
if(NOT EXISTS "${KELVORO_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "JUCE not found at ${KELVORO_JUCE_DIR}: run scripts/fetch-juce.sh")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(KELVORO_SYSTEM_IMAGE_LIBS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)

# Debian also drops the FLAC and Ogg Vorbis sources; the plug-in reads no audio files.
set(KELVORO_JUCE_SYSTEM_DEFINES JUCE_INCLUDE_ZLIB_CODE=0 JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)

# juceaide is built by a nested CMake run that sees only the environment.
set(ENV{CXXFLAGS} "$ENV{CXXFLAGS} -DJUCE_INCLUDE_ZLIB_CODE=0 -DJUCE_INCLUDE_PNGLIB_CODE=0 -DJUCE_INCLUDE_JPEGLIB_CODE=0")
set(ENV{LDFLAGS} "$ENV{LDFLAGS} -Wl,--no-as-needed -lz -lpng16 -ljpeg")
if(NOT DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    cmake_host_system_information(RESULT _kelvoro_cores QUERY NUMBER_OF_LOGICAL_CORES)
    set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} ${_kelvoro_cores})
endif()

add_subdirectory("${KELVORO_JUCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)

# Applied to every target that compiles JUCE module code.
function(kelvoro_use_system_image_libs target)
    target_compile_definitions(${target} PRIVATE ${KELVORO_JUCE_SYSTEM_DEFINES})
    target_link_libraries(${target} PRIVATE PkgConfig::KELVORO_SYSTEM_IMAGE_LIBS)
endfunction()
