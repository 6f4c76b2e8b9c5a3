// Fuzz target: the story rewrite over any bytes at a read size the input
// picks, with a plan for every paragraph; read whole and one byte at a time,
// the same bytes must give the same outcome and the same output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vemra/core/input.hpp"
#include "vemra/idml/story_rewrite.hpp"

namespace {

class Host final : public vemra::idml::StoryHost {
public:
    bool frame(std::string_view element, std::string& head, std::string& tail) override {
        head = element;
        tail = "</>";
        return true;
    }
    vemra::idml::PlanAnswer take(std::uint64_t index, vemra::idml::StoryPlan& plan) override {
        plan.target_text = index % 2 == 0 ? "a\nb\n\nc" : "";
        plan.tagged = index % 3 == 0;
        plan.range_texts = {{"pair0", "x"}, {"S", "y\n"}};
        if (index % 5 == 0) plan.plain_text = "p";
        return vemra::idml::PlanAnswer::plan;
    }
    vemra::idml::PlanAnswer take_tagged(vemra::idml::StoryPlan& plan) override { return take(1, plan); }
    bool write(std::string_view bytes) override {
        written += bytes;
        return true;
    }
    std::string written;
};

std::string rewrite(const std::string& bytes, std::size_t read_size) {
    Host host;
    const auto outcome = vemra::idml::rewrite_story(vemra::core::make_view_source(bytes), host, {read_size});
    return std::to_string(static_cast<int>(outcome)) + host.written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t read_size = 1 + data[0] % 17;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)rewrite(bytes, read_size);
    if (rewrite(bytes, bytes.size() + 1) != rewrite(bytes, 1)) std::abort();
    return 0;
}
