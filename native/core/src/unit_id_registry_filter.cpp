// The spill's filter.
#include "vemra/core/detail/unit_id_registry_filter.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace vemra::core::detail {

namespace {
// Every probe of a large filter lands on a page of its own: on huge pages it
// misses the cache but not the address translation as well.
constexpr std::uint64_t k_huge_page_bytes = 2097152;
}  // namespace

HashFilter::HashFilter(std::uint64_t bytes)
    : shift_(64 - static_cast<unsigned>(std::countr_zero(bytes / k_block_bytes))) {
    const std::size_t alignment = bytes >= k_huge_page_bytes ? k_huge_page_bytes : k_block_bytes;
    void* memory = std::aligned_alloc(alignment, static_cast<std::size_t>(bytes));
    if (memory == nullptr) throw std::bad_alloc();
    if (alignment == k_huge_page_bytes) ::madvise(memory, static_cast<std::size_t>(bytes), MADV_HUGEPAGE);
    std::memset(memory, 0, static_cast<std::size_t>(bytes));
    blocks_.reset(static_cast<Block*>(memory));
}

void HashFilter::Release::operator()(Block* blocks) const noexcept { std::free(blocks); }

}  // namespace vemra::core::detail
