// The batch sizes every native reader accepts.
#pragma once

#include <cstddef>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"

namespace vemra::core {

inline constexpr std::size_t k_default_batch_size = 256;
inline constexpr std::size_t k_max_batch_size = 16384;

// Nothing for 1..k_max_batch_size; otherwise CoreCode::invalid_argument
// "batch_size must be between 1 and 16384".
Status check_batch_size(std::size_t batch_size);

}  // namespace vemra::core
