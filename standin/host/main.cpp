#include "standin/host/host.h"

int main() {
    standin::start_host();
    for (;;) standin::turn_host();
}
