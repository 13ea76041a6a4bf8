#include "tarvik_base/errors.h"

uint32_t tarvik_errnum;
std::array<uint32_t, 26> tarvik_errors;

namespace {

uint32_t count(uint32_t code, uint32_t error_class) {
    if (code < tarvik_errors.size()) {
        ++tarvik_errors[code];
        tarvik_errnum = error_class | code;
    }
    return tarvik_errnum;
}

}  // namespace

uint32_t tarvik_count_error(uint32_t code) { return count(code, TARVIK_ERROR_CLASS); }
uint32_t tarvik_count_warning(uint32_t code) { return count(code, TARVIK_WARNING_CLASS); }
