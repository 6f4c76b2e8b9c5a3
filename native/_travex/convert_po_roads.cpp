// The PO roads of convert_interchange. Until the native PO writers fill
// them they decline, so that the caller converts by the package's own path;
// nothing is read or written here.
#include "convert_roads.hpp"

namespace vemra::py {

interchange::ConversionResult convert_po_to_interchange(const PoToInterchange& /*request*/) {
    return std::optional<std::uint64_t>();
}

interchange::ConversionResult convert_interchange_to_po(const InterchangeToPo& /*request*/) {
    return std::optional<std::uint64_t>();
}

}  // namespace vemra::py
