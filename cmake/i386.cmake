# 32-bit x86 on an x86_64 Debian machine (needs g++-multilib). The baseline is
# the i686 (cmov, no SSE), as Debian's i386 architecture has it, named here so
# that a compiler with another default cannot raise it; code that uses SSE2
# asks the processor first. The tuning stays generic, as -march alone would
# tune for the Pentium Pro.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32 -march=i686 -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686 -mtune=generic")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
