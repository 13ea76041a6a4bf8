#include "tarvik_base/print.h"

#include <cstdarg>
#include <cstdio>

void tarvik_print_text(cmd_request_t* request, std::string_view text) {
    constexpr uint32_t plain_text_tag = uint32_t{CMD_TEXT} << 24;
    cmd_prt(request, "%s", {cmd_prt_arg_make(plain_text_tag, bytes_of_array<char>(text))});
}

void tarvik_printf(cmd_request_t* request, const char* format, ...) {
    char line[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    tarvik_print_text(request, line);
}
