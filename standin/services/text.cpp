#include "platform/text.h"

#include <cstdio>
#include <ctime>

#include "standin/common/text.h"

namespace {

const char* keep(const std::string& text) {
    static char kept[8][48];
    static size_t next;
    char* const slot = kept[next++ % std::size(kept)];
    std::snprintf(slot, sizeof kept[0], "%s", text.c_str());
    return slot;
}

}  // namespace

const char* ip_addr_str(uint32_t host_order_address) { return keep(standin::ipv4_text(host_order_address)); }
const char* faultx2str(uint32_t status) { return keep(standin::formatted("status 0x%x", status)); }

const char* timestamp_sprint_date_msec(uint32_t seconds, uint32_t nanoseconds) {
    const std::time_t time = seconds;
    std::tm local{};
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", localtime_r(&time, &local));
    return keep(standin::formatted("%s.%03u", date, nanoseconds / 1000000));
}

void snprintf_if_index(std::span<char> name, uint32_t ifindex) {
    std::snprintf(name.data(), name.size(), "%s", standin::port_name(ifindex).c_str());
}

void im_get_ifindex_name(uint32_t ifindex, std::span<char> name) { snprintf_if_index(name, ifindex); }
