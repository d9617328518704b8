// The loader's functions moved into libc under new symbol versions
// (GLIBC_2.34), and a symbol bound to those would not load on the older
// distributions a host may still run on. Each is bound to the version it
// first had, which every libc since provides, so the recorder needs nothing
// newer than the screening plug-in does. Every file that calls the loader
// includes this first.
#ifndef MSGSIEVE_RECORDER_LOADER_VERSIONS_H
#define MSGSIEVE_RECORDER_LOADER_VERSIONS_H

#if defined(__x86_64__)
__asm__(".symver dlopen,dlopen@GLIBC_2.2.5");
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dlclose,dlclose@GLIBC_2.2.5");
__asm__(".symver dladdr,dladdr@GLIBC_2.2.5");
__asm__(".symver dlerror,dlerror@GLIBC_2.2.5");
__asm__(".symver dlvsym,dlvsym@GLIBC_2.2.5");
#elif defined(__i386__)
__asm__(".symver dlopen,dlopen@GLIBC_2.1");
__asm__(".symver dlsym,dlsym@GLIBC_2.0");
__asm__(".symver dlclose,dlclose@GLIBC_2.0");
__asm__(".symver dladdr,dladdr@GLIBC_2.0");
__asm__(".symver dlerror,dlerror@GLIBC_2.0");
__asm__(".symver dlvsym,dlvsym@GLIBC_2.1");
#else
#error "bind the loader's functions to their oldest symbol versions on this architecture"
#endif

#endif  // MSGSIEVE_RECORDER_LOADER_VERSIONS_H
