// The sockets as an outside script sees them: frames, who gets which answer, and clients that misbehave.

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <list>

#include "standin/common/run_folder.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

constexpr uint32_t unknown_opcode = 0x4242;
// A bundle for a context that does not exist comes back as it was sent.
constexpr frame_header echo(uint32_t id) { return {.opcode = TARVIK_OPC_BUNDLE_1, .id = id, .context = 99}; }

byte_buffer frame_of(const frame_header& header, const byte_buffer& payload = {}) {
    byte_buffer data;
    append_frame(data, header, payload);
    return data;
}

byte_buffer join_frame(uint32_t id) {
    const route route{.vlan = 10, .group = ip("239.1.0.0") + id, .rid = 5, .ports = {eth(1, 1)}};
    return frame_of({.opcode = TARVIK_OPC_BUNDLE_1, .id = id, .context = 1}, bundle(id, std::vector{join(route)}));
}

auto is_closed() { return ThrowsMessage<peer_error>(HasSubstr("closed the connection")); }

// A socket of the test's own that never blocks.
class raw_client {
public:
    explicit raw_client(const std::string& path) : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        const sockaddr_un address = socket_address(path);
        EXPECT_EQ(::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ~raw_client() { close(socket_); }
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    // As much as the socket takes now.
    size_t offer(bytes data) {
        const ssize_t count = ::send(socket_, data.data(), data.size(), MSG_NOSIGNAL);
        return count > 0 ? static_cast<size_t>(count) : 0;
    }
    size_t take(mutable_bytes room) {
        const ssize_t count = recv(socket_, room.data(), room.size(), 0);
        return count > 0 ? static_cast<size_t>(count) : 0;
    }
    int socket() const { return socket_; }
    bool is_closed() const {
        uint8_t byte = 0;
        const ssize_t count = recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return count == 0 || (count < 0 && errno != EAGAIN);
    }

private:
    int socket_;
};

// Inside the test, "tarvik does not answer" is known at once: the loop has run until it was idle.
class Transport : public Embedded {
protected:
    void SetUp() override { boot(); }

    connection connect(uint32_t sap = TARVIK_SAP_UPDATE) {
        return {socket_path(folder.path(), sap), [this] { settle(); }};
    }
    static auto is_unanswered() { return ThrowsMessage<peer_error>(HasSubstr("does not answer")); }
};

TEST_F(Transport, HeaderIsSixteenLittleEndianBytes) {
    connection client = connect();
    client.send_raw(byte_buffer{2, 0, 0, 0, 0x0e, 0x28, 1, 0, 4, 3, 2, 1, 9, 1, 7, 0, 0xaa, 0xbb});
    const frame response = client.receive();
    EXPECT_THAT(bytes_of(response.header), ElementsAre(2, 0, 0, 0, 0x0e, 0x28, 1, 0, 4, 3, 2, 1, 9, 1, 7, 1));
    EXPECT_THAT(response.payload, ElementsAre(0xaa, 0xbb));
}

TEST_F(Transport, ResponseGoesToTheAskerAndReportToEveryUpdateClient) {
    connection asker = connect();
    connection listener = connect();
    connection system = connect(TARVIK_SAP_SYSTEM);
    asker.send(echo(7), byte_buffer{1});
    EXPECT_EQ(asker.receive().header.id, 7);

    peers().create_context(300);
    for (connection* client : {&asker, &listener}) {
        EXPECT_THAT(client->receive().header, FieldsAre(4, 0x12c01, _, 300, _, frame_kind::message));
    }
    EXPECT_THAT([&] { system.receive(); }, is_unanswered());
}

TEST_F(Transport, FramesMayArriveInAnyPiecesAndHoldNobodyUp) {
    connection client = connect();
    for (const uint8_t byte : join_frame(1)) {
        EXPECT_THAT(chip().routes, IsEmpty());
        client.send_raw(bytes_of(byte));
        EXPECT_TRUE(peers().context_exists());
    }
    byte_buffer several = join_frame(2);
    append(several, frame_of({.opcode = unknown_opcode, .id = 90, .kind = frame_kind::response}, {1, 2, 3}));
    append(several, frame_of({.opcode = unknown_opcode, .id = 91, .kind = frame_kind::reject}));
    append(several, join_frame(3));
    client.send_raw(several);

    for (const uint32_t id : {1, 2, 3}) EXPECT_EQ(client.receive().header.id, id);
    EXPECT_THAT(chip().routes, SizeIs(3));
}

TEST_F(Transport, VanishedClientsWholeFramesStillCount) {
    byte_buffer sent = join_frame(1);
    append(sent, join_frame(2));
    append(sent, join_frame(3));
    sent.pop_back();
    connect().send_raw(sent);
    settle();
    EXPECT_THAT(chip().routes, SizeIs(2));
    EXPECT_EQ(counter("Number of RONDEL messages rcvd"), 2);
}

TEST_F(Transport, PayloadAboveSixteenMebibytesClosesThatConnectionOnly) {
    connection client = connect();
    const byte_buffer largest(16 << 20, 0x5a);
    client.send(echo(1), largest);
    EXPECT_TRUE(client.receive().payload == largest);

    byte_buffer sent = join_frame(2);
    append(sent, bytes_of(frame_header{.length = (16 << 20) + 1, .opcode = TARVIK_OPC_BUNDLE_1}));
    append(sent, join_frame(3));
    client.send_raw(sent);
    EXPECT_EQ(client.receive().header.id, 2);
    EXPECT_THAT([&] { client.receive(); }, is_closed());
    EXPECT_EQ(counter("Number of RONDEL messages rcvd"), 1);
}

TEST_F(Transport, ClientThatNeverReadsIsMadeToWaitAndLosesNoAnswer) {
    connection deaf = connect();
    const byte_buffer mebibyte(1 << 20);
    uint32_t sent = 0;
    const auto flood = [&] {
        for (; sent < 64; ++sent) deaf.send(echo(sent), mebibyte);
    };
    ASSERT_THAT(flood, is_unanswered());

    peers().create_context(2);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    EXPECT_THAT(chip().routes, SizeIs(1));

    // The report of context 2 is not among them: reports for such a client would pile up without a bound.
    for (uint32_t id = 0; id < sent; ++id) {
        ASSERT_THAT(deaf.receive().header, FieldsAre(mebibyte.size(), _, id, _, _, frame_kind::response));
    }
}

TEST_F(Transport, BusyClientTakesTurnsWithTheOthers) {
    connection busy = connect();
    connection other = connect();
    byte_buffer many;
    for (uint16_t id = 10; id < 20; ++id) {
        append_frame(many, {.opcode = TARVIK_OPC_DRAVO_CREATE}, bytes_of(id));
    }
    busy.send_raw(many);
    other.send({.opcode = unknown_opcode}, {});

    int reports_before_its_turn = 0;
    while (other.receive().header.kind == frame_kind::message) ++reports_before_its_turn;
    EXPECT_LE(reports_before_its_turn, 1);
}

// All of a frame, offered while tarvik takes turns, until it is sent or tarvik reads no more of it.
size_t offer_all(raw_client& client, bytes frame, const std::function<void()>& settle) {
    size_t offered = 0;
    for (size_t taken = 1; offered < frame.size() && taken > 0; offered += taken) {
        taken = client.offer(frame.subspan(offered));
        if (taken == 0) {
            settle();
            taken = client.offer(frame.subspan(offered));
        }
    }
    settle();
    return offered;
}

// Up to `count` bytes, taken while tarvik takes turns, until it sends no more.
size_t take_all(raw_client& client, size_t count, const std::function<void()>& settle) {
    byte_buffer room(std::min<size_t>(count, 1 << 20));
    size_t taken = 0;
    for (size_t more = 1; taken < count && more > 0; taken += more) {
        more = client.take(mutable_bytes(room).first(std::min(room.size(), count - taken)));
        if (more == 0) {
            settle();
            more = client.take(mutable_bytes(room).first(std::min(room.size(), count - taken)));
        }
    }
    return taken;
}

constexpr std::chrono::seconds stall_limit{3};

// Four frames of 16 MiB less a byte spend the budget; while they stayed, every frame above 64 KiB stopped there.
TEST_F(Transport, StalledLargeFramesAreClosedSoonWhileTheBudgetIsSpent) {
    const auto settle = [this] { this->settle(); };
    const byte_buffer hog_frame = frame_of({.opcode = unknown_opcode}, byte_buffer(largest_payload, 0x5a));
    std::list<raw_client> hogs;
    for (int i = 0; i < 4; ++i) {
        offer_all(hogs.emplace_back(socket_path(folder.path(), TARVIK_SAP_UPDATE)),
                  bytes(hog_frame).first(hog_frame.size() - 1), settle);
    }
    raw_client asker(socket_path(folder.path(), TARVIK_SAP_UPDATE));
    const byte_buffer bundle = frame_of(echo(1), byte_buffer(1 << 20, 0x11));
    size_t offered = offer_all(asker, bundle, settle);
    ASSERT_LT(offered, bundle.size());

    advance_clock(stall_limit - std::chrono::seconds(1));
    settle();
    EXPECT_LT(offered += offer_all(asker, bytes(bundle).subspan(offered), settle), bundle.size());
    advance_clock(std::chrono::seconds(1));
    settle();
    offered += offer_all(asker, bytes(bundle).subspan(offered), settle);
    EXPECT_EQ(offered, bundle.size());
    EXPECT_EQ(take_all(asker, bundle.size(), settle), bundle.size());

    // The stalled ones went: all those that held most. One that tarvik itself kept from reading may stay.
    EXPECT_GE(std::count_if(hogs.begin(), hogs.end(), [](const raw_client& hog) { return hog.is_closed(); }), 3);

    // With room in the budget, a frame that stalls holds nobody up and is left be.
    hogs.clear();
    raw_client slow(socket_path(folder.path(), TARVIK_SAP_UPDATE));
    offer_all(slow, bytes(hog_frame).first(hog_frame.size() - 1), settle);
    advance_clock(stall_limit * 10);
    settle();
    EXPECT_FALSE(slow.is_closed());
}

// Five clients that sent three bundles of 16 MiB each and read none of the acknowledgements held every frame above
// 64 KiB up: each kept its third bundle in the budget, waiting for room in its backlog.
TEST_F(Transport, ClientsThatNeverReadTheirAnswersHoldNobodyUp) {
    const auto settle = [this] { this->settle(); };
    byte_buffer three;
    for (uint32_t id = 1; id <= 3; ++id) append(three, frame_of(echo(id), byte_buffer(largest_payload, 0x5a)));
    std::list<raw_client> deaf;
    constexpr int deaf_clients = 5;
    std::vector<size_t> offered;
    offered.reserve(deaf_clients);
    for (int i = 0; i < deaf_clients; ++i)
        offered.push_back(offer_all(deaf.emplace_back(socket_path(folder.path(), TARVIK_SAP_UPDATE)), three, settle));

    raw_client asker(socket_path(folder.path(), TARVIK_SAP_UPDATE));
    const byte_buffer bundle = frame_of(echo(9), byte_buffer(1 << 20, 0x11));
    EXPECT_EQ(offer_all(asker, bundle, settle), bundle.size());
    EXPECT_EQ(take_all(asker, bundle.size(), settle), bundle.size());

    // Nothing was lost: one that reads at last gets every answer, and the rest of what it sent is read.
    raw_client& late = deaf.front();
    size_t received = 0;
    for (size_t moved = 1; moved > 0;) {
        const size_t more_in = offer_all(late, bytes(three).subspan(offered.front()), settle);
        const size_t more_out = take_all(late, three.size() - received, settle);
        offered.front() += more_in;
        received += more_out;
        moved = more_in + more_out;
    }
    EXPECT_EQ(received, three.size());
}

class RunningDaemon : public Spawned {
protected:
    connection connect() { return {socket_path(folder.path(), TARVIK_SAP_UPDATE), {}}; }

    void limit(decltype(RLIMIT_NOFILE) resource, rlim_t most) {
        const rlimit limits{most, most};
        ASSERT_EQ(prlimit(tarvik->pid(), resource, &limits, nullptr), 0);
    }

    // A process that spins is never seen asleep; the deadline only ends the test of one.
    bool falls_asleep() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (std::string status; std::chrono::steady_clock::now() < deadline; sched_yield()) {
            std::getline(std::ifstream(formatted("/proc/%d/stat", tarvik->pid())), status);
            if (status.find(") S ") != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(RunningDaemon, SleepsWhileIdleWhateverItsClientsLeftUndone) {
    boot();
    connection halfway = connect();
    halfway.send_raw(bytes(join_frame(1)).first(20));
    connection deaf = connect();
    deaf.send(echo(1), byte_buffer(16 << 20));
    deaf.send(echo(2), byte_buffer(4 << 20));
    deaf.send(echo(3), byte_buffer{1});
    connect().send(echo(4), byte_buffer(4 << 20));

    EXPECT_TRUE(peers().context_exists());
    EXPECT_TRUE(falls_asleep());
}

TEST_F(RunningDaemon, TakesMoreClientsThanItsSoftLimitOfDescriptors) {
    rlimit usual{};
    getrlimit(RLIMIT_NOFILE, &usual);
    const rlimit low{32, usual.rlim_max};
    setrlimit(RLIMIT_NOFILE, &low);
    boot();
    setrlimit(RLIMIT_NOFILE, &usual);

    std::list<connection> stalled;
    while (stalled.size() < 64) stalled.emplace_back(socket_path(folder.path(), TARVIK_SAP_UPDATE), pump());
    EXPECT_TRUE(peer(folder.path()).readiness());
}

TEST_F(RunningDaemon, OutOfDescriptorsItSleepsAndLetsNewcomersWaitForAPlace) {
    boot();
    limit(RLIMIT_NOFILE, 32);
    std::list<connection> stalled;
    while (stalled.size() < 40) stalled.emplace_back(socket_path(folder.path(), TARVIK_SAP_UPDATE), pump());
    connection newcomer = connect();
    newcomer.send(echo(1), byte_buffer{1});
    EXPECT_TRUE(peers().context_exists());
    EXPECT_TRUE(falls_asleep());

    stalled.clear();
    EXPECT_EQ(newcomer.receive().header.id, 1);
}

// Descriptors are shared between clients and tarvik's own files, which it opens as it runs: 800 routes make the chip's
// route table grow into a new file. Without a reserve, tarvik ended with "Too many open files" at that bundle.
TEST_F(RunningDaemon, OutOfDescriptorsItKeepsSomeForItsOwnFiles) {
    boot();
    limit(RLIMIT_NOFILE, 64);
    std::list<connection> crowd;
    while (crowd.size() < 100) crowd.emplace_back(socket_path(folder.path(), TARVIK_SAP_UPDATE), pump());
    std::vector<record> joins;
    for (uint32_t i = 0; i < 800; ++i) {
        joins.push_back(join({.vlan = 10, .group = ip("239.1.0.0") + i, .rid = 5, .ports = {eth(1, 1)}}));
    }
    send(joins);
    EXPECT_THAT(chip().routes, SizeIs(800));

    connection newcomer = connect();
    newcomer.send(echo(1), byte_buffer{1});
    crowd.clear();
    EXPECT_EQ(newcomer.receive().header.id, 1);
    EXPECT_EQ(tarvik->stop(SIGTERM).status, 4);
}

size_t resident_bytes(pid_t process) {
    std::ifstream status(formatted("/proc/%d/status", process));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) << 10;
    }
    return 0;
}

// The address sanitizer keeps freed blocks aside for a while, and they stay resident.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t freed_but_kept = size_t{256} << 20;
#else
constexpr size_t freed_but_kept = 0;
#endif

// Each connection may hold one frame of up to 16 MiB: forty that stopped in the middle of one grew tarvik by 633 MB.
TEST_F(RunningDaemon, PartialFramesAllTogetherStayWithinABudget) {
    boot();
    const size_t resident = resident_bytes(tarvik->pid());
    constexpr size_t hog_count = 40;
    const byte_buffer chunk(1 << 20, 0x5a);
    std::list<raw_client> hogs;
    std::vector<size_t> unsent(hog_count, largest_payload - 1);
    for (size_t i = 0; i < hog_count; ++i) {
        hogs.emplace_back(socket_path(folder.path(), TARVIK_SAP_UPDATE));
        ASSERT_EQ(hogs.back().offer(bytes_of(frame_header{.length = largest_payload, .opcode = unknown_opcode})),
                  sizeof(frame_header));
    }
    // Until two rounds of tarvik's, each shown by an answer, have read nothing more of them.
    for (int quiet_rounds = 0; quiet_rounds < 2;) {
        bool has_moved = false;
        auto left = unsent.begin();
        for (raw_client& hog : hogs) {
            for (size_t taken = 1; *left > 0 && taken > 0; *left -= taken) {
                taken = hog.offer(bytes(chunk).first(std::min(*left, chunk.size())));
                has_moved = has_moved || taken > 0;
            }
            ++left;
        }
        // Those with small frames are served all along.
        ASSERT_TRUE(peers().context_exists());
        quiet_rounds = has_moved ? 0 : quiet_rounds + 1;
    }
    size_t sent = 0;
    for (const size_t left : unsent) sent += largest_payload - 1 - left;
    // The budget, one frame beyond it, and what the sockets hold: far from all that was sent.
    EXPECT_LT(sent, hog_count * largest_payload / 4);
    EXPECT_LT(resident_bytes(tarvik->pid()) - resident, (size_t{128} << 20) + freed_but_kept) << sent << " bytes sent";
    hogs.clear();

    // Past the budget, one frame is always finished, so that large frames that all arrive together all go through.
    constexpr size_t large_count = 6;
    std::list<raw_client> senders;
    const byte_buffer large = frame_of(echo(1), byte_buffer(largest_payload, 0x33));
    std::vector<size_t> offered(large_count, 0);
    std::vector<size_t> received(large_count, 0);
    byte_buffer room(1 << 20);
    for (size_t i = 0; i < large_count; ++i) senders.emplace_back(socket_path(folder.path(), TARVIK_SAP_UPDATE));
    for (bool is_done = false; !is_done;) {
        std::vector<pollfd> watched;
        size_t i = 0;
        for (raw_client& each : senders) {
            offered[i] += each.offer(bytes(large).subspan(offered[i]));
            received[i] += each.take(room);
            watched.push_back({each.socket(), static_cast<short>(POLLIN | (offered[i] < large.size() ? POLLOUT : 0))});
            ++i;
        }
        is_done = std::all_of(received.begin(), received.end(), [&](size_t each) { return each == large.size(); });
        ASSERT_TRUE(is_done || poll(watched.data(), watched.size(), 60'000) > 0) << "a large frame is stuck";
    }
}

TEST_F(RunningDaemon, TerminationFallsBetweenTwoMessages) {
    boot();
    connection client = connect();
    byte_buffer many;
    for (uint32_t id = 1; id <= 100; ++id) append(many, join_frame(id));
    client.send_raw(many);
    client.receive();
    EXPECT_EQ(tarvik->stop(SIGTERM).status, 4);

    size_t acknowledged = 1;
    const auto read_the_rest = [&] {
        for (;; ++acknowledged) client.receive();
    };
    EXPECT_THAT(read_the_rest, is_closed());
    EXPECT_THAT(chip().routes, SizeIs(acknowledged));
    EXPECT_THAT(store().records(TARVIK_VELL_SNOOP), SizeIs(acknowledged));
}

// The chip keeps what the bundle wrote, as hardware would; the distributor's resend brings the store level with it.
TEST_F(RunningDaemon, FailedCommitAcknowledgesNothingAndTheResendSettlesIt) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    const store_view stored = store();

    // Room for the last words, but for no page of the store.
    limit(RLIMIT_FSIZE, 1024);
    connection client = connect();
    client.send_raw(join_frame(1));
    EXPECT_THAT([&] { client.receive(); }, is_closed());
    const outcome end = tarvik->finish();
    EXPECT_EQ(end.status, 1);
    EXPECT_THAT(end.err, MatchesRegex("tarvik: cannot commit the store: [^\n]+\n"));
    EXPECT_EQ(store(), stored);
    EXPECT_EQ(chip().to({10, "239.1.0.1"}), "eth1/1");

    start();
    connection resend = connect();
    resend.send_raw(join_frame(1));
    EXPECT_EQ(resend.receive().header.kind, frame_kind::response);
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_THAT(store().records(TARVIK_VELL_SNOOP), SizeIs(2));
    restart();
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_THAT(chip().routes, SizeIs(2));
}

}  // namespace
}  // namespace harness
