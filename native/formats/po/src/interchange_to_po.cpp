#include "vemra/po/interchange_to_po.hpp"

namespace vemra::po {

interchange::ConversionResult convert_interchange_to_po(const InterchangeToPoRequest& /*request*/) {
    return std::optional<std::uint64_t>();
}

}  // namespace vemra::po
