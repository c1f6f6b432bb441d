// Any import text either fails cleanly or yields a store whose export reads
// back to the same export.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexa/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = vexa::reg::make_memory_registry();
    if (first->import_text(text) != vexa::reg::Status::ok) return 0;
    std::string once;
    if (first->export_text("", once) != vexa::reg::Status::ok) std::abort();
    auto second = vexa::reg::make_memory_registry();
    if (second->import_text(once) != vexa::reg::Status::ok) std::abort();
    std::string twice;
    if (second->export_text("", twice) != vexa::reg::Status::ok || twice != once) std::abort();
    return 0;
}
