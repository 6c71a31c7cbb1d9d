# The engine as 32-bit x86 code on the Linux host (g++ -m32, g++-multilib):
# the 32-bit paths the stub runs (the 32-bit bit register, the i386 SIMD
# choices), built and unit-tested natively. Used with ZELVO_ENGINE_ONLY.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
