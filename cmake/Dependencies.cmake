# What the build needs from the system (scripts/install-deps.sh installs it on
# Debian 12), and the flags every binary is built with.

# Every binary is linked as Debian's hardening asks (the relocations resolved
# at load and then made read-only), so the packaged ones are too.
add_link_options(-Wl,-z,relro,-z,now)

if(VELORIN_SANITIZE)
    add_compile_options(-fsanitize=${VELORIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VELORIN_SANITIZE})
endif()

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian's JUCE is built against the system codecs but does not link them itself.
pkg_check_modules(VELORIN_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
# Single-precision FFTW for the framework's FFT (cmake/FrameworkPatches.cmake).
pkg_check_modules(VELORIN_FFTW REQUIRED IMPORTED_TARGET fftw3f)
