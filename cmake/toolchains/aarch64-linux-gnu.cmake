# Cross-building for arm64 Linux with Debian's cross compiler (crossbuild-essential-arm64) and
# the arm64 libraries installed side by side with the build machine's (multiarch: libpng-dev:arm64,
# libgtest-dev:arm64, ...). Programs built here run through qemu-user, so ctest runs the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(XVBASE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${XVBASE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${XVBASE_CROSS_TRIPLET}-g++)
# Libraries and packages come from the arm64 multiarch folders (/usr/lib/aarch64-linux-gnu);
# the build machine's own libraries live in another folder and are never picked.
set(CMAKE_LIBRARY_ARCHITECTURE ${XVBASE_CROSS_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${XVBASE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
# qemu-user runs the arm64 programs. They load the multiarch arm64 C and C++ libraries
# (libc6:arm64, libstdc++6:arm64, with /lib/ld-linux-aarch64.so.1), one consistent set: pointing
# qemu at the cross compiler's own copies (-L /usr/aarch64-linux-gnu) would pair that loader
# with the multiarch libc that the libraries above pull in, and such a pair can hang.
find_program(XVBASE_QEMU_AARCH64 qemu-aarch64)
if(XVBASE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${XVBASE_QEMU_AARCH64})
endif()
