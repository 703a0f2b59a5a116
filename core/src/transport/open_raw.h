#pragma once
// Opening the selected key raw, for the core's own CTAPHID framing. The channel holds HID_LOCK from before
// the key is resolved until it is dropped, so resolution and exchange form one critical section.
#include <chrono>
#include <functional>
#include <string>

#include "corvyn/result.h"
#include "transport/raw_key_channel.h"

namespace qxv_fido_core::fido {

inline constexpr int kOpenAttempts = 4;
inline constexpr std::chrono::milliseconds kOpenRetryWait{150};

// Tries `attempt` up to four times, waiting 150 ms (monotonic clock) between tries; the last error is kept.
// A failure `another_try_pointless` names (asked after each failed attempt) ends the tries at once.
template <class T>
corvyn::Result<T> with_open_retries(const std::function<corvyn::Result<T>()>& attempt,
                                    const std::function<bool()>& another_try_pointless = {});

corvyn::Result<RawKeyChannel> open_raw_device();

}  // namespace qxv_fido_core::fido

#include "corvyn/clock.h"

namespace qxv_fido_core::fido {

template <class T>
corvyn::Result<T> with_open_retries(const std::function<corvyn::Result<T>()>& attempt,
                                    const std::function<bool()>& another_try_pointless) {
  for (int tried = 1;; ++tried) {
    auto result = attempt();
    if (result || tried == kOpenAttempts) return result;
    if (another_try_pointless && another_try_pointless()) return result;
    corvyn::process_clock().sleep_for(kOpenRetryWait);
  }
}

}  // namespace qxv_fido_core::fido
