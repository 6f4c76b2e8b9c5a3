#include "vemra/po/po_to_interchange.hpp"

namespace vemra::po {

interchange::ConversionResult convert_po_to_interchange(const PoToInterchangeRequest& /*request*/) {
    return std::optional<std::uint64_t>();
}

}  // namespace vemra::po
