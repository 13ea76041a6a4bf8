// The input is what a client writes to a socket before it vanishes.

#include "standin/common/run_folder.h"
#include "tests/fuzz/rig.h"

void harness::fuzz(bytes input) {
    rig& tarvik = rig::empty();
    try {
        standin::connection client(standin::socket_path(tarvik.folder, TARVIK_SAP_UPDATE), tarvik.run);
        // In two pieces, so that frames also arrive in halves.
        for (const bytes piece : {input.first(input.size() / 2), input.subspan(input.size() / 2)}) {
            client.send_raw(piece);
            tarvik.run();
        }
    } catch (const standin::peer_error&) {
        // An oversized frame ends the connection, and the others go on.
    }
    tarvik.check();
}
