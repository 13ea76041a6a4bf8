#include "tarvik_dest_index/globals.h"

#include "tarvik_base/errors.h"
#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_fm_dest_index/module_set.h"
#include "tarvik_msg_handlers/di_programming.h"

uint32_t tarvik_dest_index_mode;
tarvik_di_t* global_routerg;
tarvik_di_t* global_null_di;

namespace {

// The successor takes over the old DI's place on the chip, so the card is not asked to clean up after it.
void replace(tarvik_di_t*& global, uint32_t oiflist_index) {
    tarvik_free(std::exchange(global, nullptr));
    global = tarvik_di_alloc(oiflist_index, nullptr).release();
}

}  // namespace

void tarvik_set_dest_index_mode(uint32_t mode) { tarvik_dest_index_mode = mode; }

uint32_t tarvik_init_global_data_structures() {
    TARVIK_TRACE("Initializing data structures. dest_index_mode = %d.\n", tarvik_dest_index_mode);
    if (tarvik_dest_index_mode != TARVIK_DI_MODE_DATABASE) return 0;

    if (const uint32_t error = tarvik_di_db_init()) {
        TARVIK_ERROR("Failed to allocate the DI index DB.\n");
        return error;
    }
    TARVIK_TRACE("Successfully initialized the DB index tree.\n");
    return tarvik_fm_init_global_data_structures();
}

namespace {

uint32_t set_up_routerg(bool restart) {
    replace(global_routerg, TARVIK_ROUTERG_OIFLIST);
    if (!global_routerg) {
        TARVIK_ERROR("Failed to allocate memory for global routerg.\n");
        return tarvik_count_error(TARVIK_ERR_NO_MEMORY);
    }
    tarvik_di_t& di = *global_routerg;
    di.dest_index = tarvik_platform_info.get_routerg_dest_index();
    TARVIK_TRACE("Allocated global routerg oiflist_index %d dest_index %d.\n", di.oiflist_index, di.dest_index);

    di.nh_list = tarvik_di_create_next_hop({});
    if (!di.nh_list) {
        TARVIK_ERROR("Failed to allocated memory for next hop.\n");
        return tarvik_count_warning(TARVIK_ERR_DEST_INDEX);
    }
    di.num_nhs = 1;

    if (tarvik_platform_info.pgm_dest_index(&di, tarvik_platform_info.get_routerg_dest_index(), di.num_nhs, 0,
                                            restart)) {
        TARVIK_ERROR("Failed to pgm routerg to hardware.\n");
        return tarvik_count_warning(TARVIK_ERR_DEST_INDEX);
    }
    TARVIK_TRACE("Successfully programmed the global routerg to hw.\n");
    if (!restart) tarvik_update_routerg_ports_to_all_svi(di.nh_list.get(), di.num_nhs);
    return 0;
}

// Whether the card took the null index. Until it does, each bundle offers it again: routes that the card keeps
// flood on it.
bool is_null_index_programmed = false;

uint32_t program_null_index(const char* op) {
    if (tarvik_platform_info.pgm_null_dest_index() != 0) {
        TARVIK_ERROR("Failed to pgm null index to hardware.\n");
        return tarvik_count_warning(TARVIK_ERR_DEST_INDEX);
    }
    is_null_index_programmed = true;
    TARVIK_TRACE("%s: null dest index repgrogrammed ret_val = %d \n", op, 0);
    return 0;
}

}  // namespace

// The null index is programmed also when the router-port DI could not be. At a restart the chip has it already,
// except on a brix card, whose chip starts empty.
uint32_t tarvik_dest_index_global_routerg_init(bool restart) {
    const uint32_t result = set_up_routerg(restart);
    if (restart && !tarvik_platform_is_brix_family()) {
        is_null_index_programmed = true;
        return result;
    }
    const uint32_t programmed = program_null_index(__func__);
    return programmed != 0 ? programmed : result;
}

void tarvik_dest_index_program_null_index_again() {
    if (!is_null_index_programmed && global_null_di) program_null_index(__func__);
}

uint32_t tarvik_dest_index_null_index_init() {
    replace(global_null_di, 0);
    return tarvik_platform_info.create_null_di_pd_info();
}

tarvik_di_t* tarvik_get_global_null_di() {
    TARVIK_TRACE("Picking null di");
    return global_null_di;
}
