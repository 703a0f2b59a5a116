#pragma once
// The process's peak resident memory (VmHWM), and resetting it, so a test can show what one call cost.
#include <fstream>
#include <string>

namespace qxv_fido_core::testing {

// Sets the peak to the current resident size (Linux: "5" to /proc/self/clear_refs); false where unsupported.
inline bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// Peak resident size in KiB since the last reset, or -1.
inline long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Current resident size in KiB, or -1.
inline long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace qxv_fido_core::testing
