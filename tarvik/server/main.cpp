#include "platform/ezo.h"
#include "platform/hestor.h"
#include "tarvik_frame/start.h"

int main() {
    hestor_attach();
    if (!tarvik_daemon_start()) return -1;
    ezo_fsm_engine();
    return 0;
}
