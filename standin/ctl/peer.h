// All of tarvik's peers in one: the distributor, the platform's context messages and the operator.
#pragma once

#include "standin/ctl/connection.h"
#include "standin/ctl/records.h"
#include "tarvik_wire/messages.h"
#include "tarvik_wire/opcodes.h"

namespace standin {

struct attribute {
    uint32_t tag;
    byte_buffer value;
};

template <class T>
attribute attribute_of(uint32_t tag, const T& value) {
    return {tag, {bytes_of(value).begin(), bytes_of(value).end()}};
}

struct command {
    uint32_t id;
    std::vector<attribute> attributes;
    bool is_config;
    bool is_no_form;
    byte_buffer cookie;
};

struct answer {
    bool is_ok;
    std::string text;
    byte_buffer cookie;
};

byte_buffer request_payload(const command& command);

struct report {
    uint16_t context;
    tarvik_report_msg_t body;
};

class peer {
public:
    explicit peer(const std::string& run_folder, const pump& run_tarvik = {});
    explicit peer(const held_folder& run_folder, const pump& run_tarvik = {});

    // Messages without an answer; each returns once tarvik has handled it. False when tarvik rejected it.
    bool tell(uint32_t sap, uint32_t opcode, bytes payload, uint8_t version = 0);
    void create_context(uint16_t id);
    void delete_context(uint16_t id);
    void download(rondel_download_phase_t phase);

    // Gives the response or the reject.
    frame ask(uint32_t sap, uint32_t opcode, bytes payload, uint8_t version = 0);
    void upgrade(tarvik_upgrade_type_t type, uint16_t slot);
    // In as few bundles as it takes, each acknowledged before the next. Gives their number. After each
    // acknowledgement `acknowledged` learns how many bundles and records have been acknowledged so far.
    using progress = std::function<void(size_t bundles, size_t records)>;
    size_t send(std::span<const record> records, const progress& acknowledged = {});
    // How many bundles `send` makes of the records.
    static size_t bundles_for(std::span<const record> records);

    answer run_page(const command& command);
    // Follows the cookies to the end.
    answer run(command command);

    bool context_exists();
    // The context's report, asked for as a distributor does when it comes up.
    std::optional<tarvik_report_msg_t> readiness();
    // The reports that have come since the last take.
    std::vector<report> take_reports();

    uint16_t context = 1;

private:
    connection& queue(uint32_t sap) { return sap == TARVIK_SAP_SYSTEM ? system_ : updates_; }
    void post(uint32_t sap, uint32_t opcode, bytes payload, uint8_t version);
    frame next_response(uint32_t sap);
    void catch_up(uint32_t sap);

    connection system_;
    connection updates_;
    uint32_t last_id_ = 0;
    uint32_t last_rejected_id_ = 0;
    std::vector<report> reports_;
};

}  // namespace standin
