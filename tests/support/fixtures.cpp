/*
 * Drives one tarvik through its sockets and opens its tables and chip for inspection, with the
 * program either in a child process or inside the test. Booting comes first: it picks the card,
 * starts the program and creates context 1, and sending and showing then go through the peer that
 * the start put in place. The chip and store views are built within the callbacks of the derived
 * class, which decides how the tables are opened.
 */
#include "tests/support/fixtures.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include "standin/card/card.h"
#include "standin/ctl/update_lines.h"
#include "standin/services/machine.h"

namespace harness {

void Switch::send(const std::string& lines) {
    std::istringstream text(lines);
    send(parse_updates(text));
}

std::string Switch::show(uint32_t command, std::vector<attribute> attributes) {
    const answer result = peers().run({command, std::move(attributes)});
    EXPECT_TRUE(result.is_ok) << "command " << command << ": " << result.text;
    return result.text;
}

uint32_t Switch::counter(const std::string& label) {
    const std::string rows = show(TARVIK_CMD_SHOW_STATISTICS);
    // The newline ties the label to the start of a row and the space ends it on a whole word, so
    // "Number of pending" finds "Number of pending entries" too. The very first line of the answer
    // cannot match.
    const size_t row = rows.find('\n' + label + ' ');
    if (row == std::string::npos) throw std::invalid_argument("no counter is called " + label);
    return static_cast<uint32_t>(std::stoul(rows.substr(rows.find(':', row) + 1)));
}

chip_view Switch::chip() {
    // Optional, so that the view can be built inside the callback, while the card is open. If the
    // callback never ran, value() throws.
    std::optional<chip_view> view;
    with_chip([&](standin::chip& card) { view.emplace(card); });
    return std::move(view).value();
}

store_view Switch::store() {
    std::optional<store_view> view;
    with_tables([&](database& tables) { view.emplace(tables); });
    return std::move(view).value();
}

std::string Switch::take_log() {
    std::ifstream file(folder.path() + "/trace.log");
    // The offset counts bytes over all takes: after takes of 120 and 30 bytes the next one starts
    // at 150. A missing file gives an empty text and leaves the offset as it was.
    file.seekg(static_cast<std::streamoff>(log_taken_));
    std::string lines(std::istreambuf_iterator<char>(file), {});
    log_taken_ += lines.size();
    return lines;
}

// Each process writes the trace file anew.
void Switch::forget_log() {
    std::remove((folder.path() + "/trace.log").c_str());
    log_taken_ = 0;
}

void Spawned::start(program which) {
    // Has to come before the program starts, or it could remove the trace file that the new
    // process has just opened.
    forget_log();
    program_ = which;
    tarvik.emplace(std::vector<std::string>{which == program::host ? "tarvik-host" : "tarvik"});
    if (!tarvik->wait_for(started_line)) throw peer_error("tarvik did not start: " + tarvik->finish().err);
    peers_.emplace(folder.path());
    // The host restores after its last console line; an answer says that it is done.
    peers().context_exists();
}

void Spawned::boot(const std::string& card, program which) {
    use_card(card);
    start(which);
    peers().create_context(1);
}

void Spawned::kill() {
    const outcome end = tarvik.value().stop(SIGKILL);
    // A child that SIGKILL ended gives 128 + 9 = 137. Any other status means that it had already
    // ended in another way.
    EXPECT_EQ(end.status, 128 + SIGKILL) << end.err;
    tarvik.reset();
}

void Spawned::restart() {
    kill();
    start(program_);
}

void Spawned::with_tables(const std::function<void(database&)>& look) {
    database tables(folder.path(), database::access::read);
    look(tables);
}

void Spawned::with_chip(const std::function<void(standin::chip&)>& look) {
    // A process that has been reaped has pid 0, so one that is still held here but has ended
    // counts as not running.
    const bool is_running = tarvik && tarvik->pid() != 0;
    const held_folder held = held_folder::open(folder.path());
    database tables(held, is_running ? database::access::read : database::access::write);
    chip_tables files(held, is_running ? chip_tables::access::read : chip_tables::access::write);
    const chip_gate gate(held, chip_tables::access::read);
    standin::chip card(files, tables, &gate);
    look(card);
    if (!is_running) tables.commit();
}

// An orderly end, so that the sanitizers get to report what has leaked.
void Spawned::TearDown() {
    if (!tarvik || tarvik->pid() == 0) return;
    const outcome end = tarvik->stop(SIGTERM);
    // The program has to catch SIGTERM and exit by itself; were it killed by the signal, the
    // status would be 128 + 15 = 143.
    EXPECT_EQ(end.status, 4) << end.err;
}

void Embedded::start(program which) {
    forget_log();
    run_ = start_embedded(which);
    peers_.emplace(folder.path(), run_);
}

void Embedded::boot(const std::string& card, program which) {
    use_card(card);
    start(which);
    peers().create_context(1);
}

void Embedded::earlier_life(const std::function<void()>& story) {
    // Failures recorded in the copy never reach this process, so its exit status carries them: 1
    // for a failed expectation, and also for an exception that leaves the story.
    EXPECT_EQ(in_child_process([&] {
                  story();
                  return HasFailure() ? 1 : 0;
              }),
              0);
}

// Until this process has started its tarvik, the tables can be opened like anybody's, also to damage them.
void Embedded::with_tables(const std::function<void(database&)>& look) {
    if (run_) return look(tables());
    database closed(folder.path(), database::access::write);
    look(closed);
    closed.commit();
}

void Embedded::with_chip(const std::function<void(standin::chip&)>& look) {
    // The pump is empty until start() has set it. From then on the running program's own tables
    // are used, and nothing is committed here.
    if (run_) {
        standin::chip card(chip_file(), tables(), &standin::gate());
        return look(card);
    }
    const held_folder held = held_folder::open(folder.path());
    database closed(held, database::access::write);
    chip_tables files(held, chip_tables::access::write);
    const chip_gate gate(held, chip_tables::access::read);
    standin::chip card(files, closed, &gate);
    look(card);
    closed.commit();
}

}  // namespace harness
