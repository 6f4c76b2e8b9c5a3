// The batch-size check shared by the readers.
#include "vemra/core/batch.hpp"

#include <string>

namespace vemra::core {

Status check_batch_size(std::size_t batch_size) {
    if (batch_size >= 1 && batch_size <= k_max_batch_size) return {};
    return err(invalid_argument("batch_size must be between 1 and " + std::to_string(k_max_batch_size)));
}

}  // namespace vemra::core
