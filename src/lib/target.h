#pragma once
// The platform the program was built for, named in lower case as the logs and the bug report
// show it: operating system, processor architecture and operating-system family.
#include <string_view>

namespace corvane::lib {

#if defined(_WIN32)
inline constexpr std::string_view target_os = "windows";
inline constexpr std::string_view target_family = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view target_os = "macos";
inline constexpr std::string_view target_family = "unix";
#elif defined(__linux__)
inline constexpr std::string_view target_os = "linux";
inline constexpr std::string_view target_family = "unix";
#elif defined(__FreeBSD__)
inline constexpr std::string_view target_os = "freebsd";
inline constexpr std::string_view target_family = "unix";
#else
inline constexpr std::string_view target_os = "unknown";
inline constexpr std::string_view target_family = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view target_arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view target_arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view target_arch = "x86";
#elif defined(__arm__)
inline constexpr std::string_view target_arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view target_arch = "riscv64";
#else
inline constexpr std::string_view target_arch = "unknown";
#endif

} // namespace corvane::lib
