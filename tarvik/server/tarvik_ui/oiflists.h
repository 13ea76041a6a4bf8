// The displays of the DI database. No command id leads here: a host or the card layer calls them.
#pragma once

#include "platform/cmd.h"
#include "tarvik_dest_index/di.h"

// Answers with the page after `start_index` (0 for the first). A full page has its last oiflist index as the cookie.
uint32_t tarvik_di_show_all_oiflists(cmd_request_t* request, uint32_t start_index);
// Both only print; the caller sends. A missing oiflist refuses the request, a missing alternate prints nothing.
uint32_t tarvik_di_print_one_oiflist(cmd_request_t* request, uint32_t oiflist_index);
void tarvik_di_print_one_alt_oiflist(cmd_request_t* request, uint32_t rid);

constexpr uint32_t TARVIK_DI_SKIP_NVE = 0x1;
// It takes both of these bits to skip the peer link.
constexpr uint32_t TARVIK_DI_SKIP_PLINK = 0x6;

struct tarvik_di_print_ctx_t {
    cmd_request_t* request;
    uint32_t filter;
};

void tarvik_di_print_nh(const tarvik_di_next_hop_t& hop, const tarvik_di_print_ctx_t& print);
void tarvik_di_print_num_outgoing_interfaces(const tarvik_di_next_hop_t& hop, const tarvik_di_print_ctx_t& print);
// The interface's name as a value for `cmd_prt`; it lies in `name`.
cmd_value_t tarvik_v4_gantry_make_oif_arg(uint32_t ifindex, std::array<char, 80>& name);

template <class Argument>
void tarvik_di_traverse_nhs(const tarvik_di_t* di, void (*visit)(const tarvik_di_next_hop_t&, const Argument&),
                            const Argument& argument) {
    if (!di || !visit) return;
    for (const tarvik_di_next_hop_t& hop : hops_of(*di)) visit(hop, argument);
}
